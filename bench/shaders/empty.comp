#version 460
// Does nothing: a dispatch costs its recording and no more.
layout(local_size_x = 8, local_size_y = 8) in;
void main() {
}
