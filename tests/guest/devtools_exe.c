// A game executable for the developer tools' module list: it imports from a served library and
// is only loaded and linked, never run.
extern int sceKernelUsleep(unsigned int microseconds);
extern int* __error(void);

void _start(void) {
    sceKernelUsleep(1);
    *__error() = 0;
}
