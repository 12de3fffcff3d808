#version 450
#extension GL_EXT_buffer_reference : require
// A push block with two buffer references: one to a block with an array of records, one to a
// block of a single word.
layout(local_size_x = 1) in;
struct Item {
    uvec4 a;
    uint b;
};
layout(buffer_reference, std430) buffer Items {
    uint count;
    uint spare;
    Item items[];
};
layout(buffer_reference, std430) buffer Plain {
    uint value;
};
layout(push_constant) uniform Push {
    uint first;
    uint spare;
    Items items;
    Plain plain;
} pc;
void main() {
    pc.plain.value = pc.items.items[pc.first].b + pc.items.count;
}
