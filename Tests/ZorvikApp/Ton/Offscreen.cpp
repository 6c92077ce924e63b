// The Ton tab is drawn the way the kit's pictures are: offscreen, at twice the pixel density.
#include "../Kit/Offscreen.cpp"
