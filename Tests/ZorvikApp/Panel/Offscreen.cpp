// The panel's pictures are drawn the way the kit's are: offscreen, at twice the pixel density.
#include "../Kit/Offscreen.cpp"
