// Calls a served function through its import, as console code does.
extern unsigned long benchServedIncrement(unsigned long value);

unsigned long benchCallServed(unsigned long value) {
    return benchServedIncrement(value);
}
