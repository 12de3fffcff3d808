// The formatter's cases, shared by the guest program that formats them and the test that checks
// the results. The including side defines
//     HOST_CASE(format, ...)               the host's snprintf gives the same text and count
//     CONSOLE_CASE(text, count, format, ...) the console's own result
// Every case is formatted into 64 bytes.
HOST_CASE("plain text, no conversions")
HOST_CASE("%d|%i|%u|%x|%X|%o", -17, 42, 3000000000u, 0xBEEFu, 0xBEEFu, 8u)
HOST_CASE("[%8d][%-8d][%+d][% d][%.5d][%8.3d]", 42, 42, 42, 42, 42, 42)
HOST_CASE("[%05d][%3d][%08x][%-5d][%.0d]", -42, -123, 0xabcu, 7, 0)
HOST_CASE("%lld %lld %llu", -9223372036854775807LL - 1, 9223372036854775807LL,
          18446744073709551615ULL)
HOST_CASE("%ld %lx %hhd %hu", -5L, 0xfffffffffL, 300, 70000)
HOST_CASE("[%c][%3c][%-3c][%s][%.3s][%10s][%-6s]", 'a', 'b', 'c', "text", "truncated", "right",
          "left")
HOST_CASE("[%*d][%*d][%.*d]", 6, 1, -6, 2, 4, 3)
HOST_CASE("%f %f %.2f %.0f %.0f", 0.0, -2.25, 3.14159, 2.5, 3.5)
HOST_CASE("[%5.2f][%10.4f][%-10.1f][%+.2f][%010.3f]", 3.14159, 3.14159, 2.0, 1.5, -3.5)
HOST_CASE("%.9f %.3f %f", 0.123456789, 1.0005, 2147483647.0)
HOST_CASE("mixed %s=%d (%5.1f%%) at %#x", "score", 1500, 87.25, 0xdeadu)
CONSOLE_CASE("00007", 5, "%05.2d", 7)
CONSOLE_CASE("(null)", 6, "%s", (const char*)0)
CONSOLE_CASE("0000000000001234", 16, "%p", (void*)0x1234)
CONSOLE_CASE("[] ends", 7, "[%f] ends", 3e9)
CONSOLE_CASE("0x0|00|101", 10, "%#x|%#o|%b", 0u, 0u, 5u)
CONSOLE_CASE("%y", 2, "%%%y")
