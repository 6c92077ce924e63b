// The sound server the tests here run their apps against.
#include "../Ton/Tonserver.cpp"
