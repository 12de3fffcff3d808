// 2,000 functions of the shapes compilers make of ordinary code: a loop, a switch through a jump
// table, calls between functions and a table of pointers to all of them. Built both as a console
// module and as a host shared object, so both loaders meet the same code.
#define REAL_FN(n)                                                                                 \
    __attribute__((noinline)) long real_fn_##n(long x) {                                           \
        long acc = x;                                                                              \
        for (long i = 0; i < (x & 3) + 1; ++i) {                                                   \
            acc = acc * 31 + i;                                                                    \
        }                                                                                          \
        switch ((acc >> 3) & 7) {                                                                  \
        case 0:                                                                                    \
            acc += n;                                                                              \
            break;                                                                                 \
        case 1:                                                                                    \
            acc ^= 0x55;                                                                           \
            break;                                                                                 \
        case 2:                                                                                    \
            acc -= 7 * n;                                                                          \
            break;                                                                                 \
        case 3:                                                                                    \
            acc *= 3;                                                                              \
            break;                                                                                 \
        case 4:                                                                                    \
            acc >>= 1;                                                                             \
            break;                                                                                 \
        case 5:                                                                                    \
            acc |= 0x100 + n;                                                                      \
            break;                                                                                 \
        case 6:                                                                                    \
            acc &= 0xFFFF;                                                                         \
            break;                                                                                 \
        default:                                                                                   \
            acc = -acc;                                                                            \
        }                                                                                          \
        return acc;                                                                                \
    }

// Pastes one more decimal digit onto `a` and hands each of the ten results to `m`. The pasting
// works on the text, not the value: 120 becomes 1200 to 1209. The result serves REAL_FN both as
// the name suffix and as the number `n`, so a prefix must not begin with 0, or C would read `n` as
// octal.
#define REAL_TEN(m, a)                                                                             \
    m(a##0) m(a##1) m(a##2) m(a##3) m(a##4) m(a##5) m(a##6) m(a##7) m(a##8) m(a##9)
// Adds the tens digit and leaves the units to REAL_TEN: prefix 12 goes on as 120 to 129 and ends
// as 1200 to 1299.
#define REAL_HUNDRED(m, a)                                                                         \
    REAL_TEN(m, a##0)                                                                              \
    REAL_TEN(m, a##1) REAL_TEN(m, a##2) REAL_TEN(m, a##3) REAL_TEN(m, a##4) REAL_TEN(m, a##5)      \
        REAL_TEN(m, a##6) REAL_TEN(m, a##7) REAL_TEN(m, a##8) REAL_TEN(m, a##9)
// Each level needs a macro of its own, because the preprocessor does not expand a macro again
// inside its own expansion. Prefix 1 goes on as 10 to 19 and ends as 1000 to 1999.
#define REAL_THOUSAND(m, a)                                                                        \
    REAL_HUNDRED(m, a##0)                                                                          \
    REAL_HUNDRED(m, a##1) REAL_HUNDRED(m, a##2) REAL_HUNDRED(m, a##3) REAL_HUNDRED(m, a##4)        \
        REAL_HUNDRED(m, a##5) REAL_HUNDRED(m, a##6) REAL_HUNDRED(m, a##7) REAL_HUNDRED(m, a##8)    \
            REAL_HUNDRED(m, a##9)
// Prefixes 1 and 2 give the numbers 1000 to 2999 in rising order. Since `m` is a parameter, one
// list produces both the definitions and the pointer table, which therefore agree in members and
// order.
#define REAL_ALL(m) REAL_THOUSAND(m, 1) REAL_THOUSAND(m, 2)

// Defines the functions, ahead of the table that names them. No semicolon follows, as every
// expansion is a complete definition.
REAL_ALL(REAL_FN)

#define REAL_POINTER(n) real_fn_##n,
long (*const real_table[])(long) = {REAL_ALL(REAL_POINTER)};

// Every function once, through the table.
long realCallAll(long x) {
    // The bound comes from the table's own size, so it follows any change to REAL_ALL. Index 0 is
    // real_fn_1000 and index 1999 is real_fn_2999.
    for (unsigned long i = 0; i < sizeof(real_table) / sizeof(real_table[0]); ++i) {
        // Each result is the next function's argument, so the order of the table matters. From x =
        // 0, real_fn_1000 loops once, takes case 0 and returns 1000; real_fn_1001 makes that
        // 31000, takes case 3 and returns 93000.
        x = real_table[i](x);
    }
    // The functions read nothing but their argument and their own number, so the same starting `x`
    // gives the same end value on every run of a build.
    return x;
}
