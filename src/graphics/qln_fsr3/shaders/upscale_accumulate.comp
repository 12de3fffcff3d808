#version 450
#extension GL_EXT_samplerless_texture_functions : require
#include "upscale_accumulate.glsl"
