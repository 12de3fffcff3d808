// A module the game ships in its sce_module folder, importing the same served library as the
// game itself.
extern int sceKernelUsleep(unsigned int microseconds);

int module_start(unsigned long argc, const void* argp) {
    (void)argp;
    return sceKernelUsleep((unsigned int)argc);
}
