#version 450
// The rows of the effects' module table whose passes our own effects never run: a module that
// binds nothing, so the table holds valid code throughout.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

void main() {
}
