#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The accumulate pass FSR 3.1 builds on Turnip in place of its own: the bridge's accumulate
// pass, with storage images of explicit formats, whose output is the finished picture (each
// channel rounded to half precision, then sRGB-encoded) so that it can be written straight into
// the picture.
#define INTO_PICTURE
#include "../../qln_fsr3/shaders/upscale_accumulate.glsl"
