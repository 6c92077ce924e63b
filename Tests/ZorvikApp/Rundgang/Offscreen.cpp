// The tour draws under the same offscreen platform as the kit.
#include "../Kit/Offscreen.cpp"
