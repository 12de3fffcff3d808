#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_test_support.h"
#include "core/tls.h"
#include "core/tls_rewrite.h"
#include "support/test_support.h"

namespace {

using u8 = std::uint8_t;
using Bytes = std::vector<u8>;

struct SiteCase {
    const char* name;
    Bytes bytes;
    bool rewritten; // the 0x64 at offset 0 becomes 0x65
};

const SiteCase SiteCases[] = {
    {"mov rax, fs:[0]", {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}, true},
    {"mov rcx, fs:[0]", {0x64, 0x48, 0x8B, 0x0C, 0x25, 0, 0, 0, 0}, true},
    {"mov rdi, fs:[0]", {0x64, 0x48, 0x8B, 0x3C, 0x25, 0, 0, 0, 0}, true},
    {"mov r8, fs:[0]", {0x64, 0x4C, 0x8B, 0x04, 0x25, 0, 0, 0, 0}, true},
    {"mov r15, fs:[0]", {0x64, 0x4C, 0x8B, 0x3C, 0x25, 0, 0, 0, 0}, true},
    {"mov rax, fs:[moffs64 0]", {0x64, 0x48, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
    {"mov rax, fs:[8]", {0x64, 0x48, 0x8B, 0x04, 0x25, 8, 0, 0, 0}, false},
    {"mov fs:[0], rax", {0x64, 0x48, 0x89, 0x04, 0x25, 0, 0, 0, 0}, false},
    {"mov eax, fs:[0]", {0x64, 0x8B, 0x04, 0x25, 0, 0, 0, 0}, false},
    {"mov rax, fs:[rbx]", {0x64, 0x48, 0x8B, 0x03}, false},
    {"mov rax, fs:[rip]", {0x64, 0x48, 0x8B, 0x05, 0, 0, 0, 0}, false},
    {"add rax, fs:[0]", {0x64, 0x48, 0x03, 0x04, 0x25, 0, 0, 0, 0}, false},
    {"mov rax, gs:[0]", {0x65, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}, false},
};

TEST(TlsRewriteTest, OnlyThreadPointerReadsMoveToGs) {
    // Each site between ordinary instructions, so the decoder has to walk over them.
    const Bytes filler = {0x48, 0x8D, 0x40, 0xF8, 0x90}; // lea rax, [rax-8]; nop
    Bytes code;
    Bytes expected;
    std::size_t count = 0;
    for (const SiteCase& site : SiteCases) {
        code.insert(code.end(), filler.begin(), filler.end());
        expected.insert(expected.end(), filler.begin(), filler.end());
        code.insert(code.end(), site.bytes.begin(), site.bytes.end());
        Bytes after = site.bytes;
        if (site.rewritten) {
            after[0] = 0x65;
            ++count;
        }
        expected.insert(expected.end(), after.begin(), after.end());
    }
    code.push_back(0xC3);
    expected.push_back(0xC3);

    EXPECT_EQ(CpuTest::ScanFunction(code.data(), code.size()).thread_pointer_reads, count);
    std::size_t offset = 0;
    for (const SiteCase& site : SiteCases) {
        offset += filler.size();
        EXPECT_EQ(0, std::memcmp(code.data() + offset, expected.data() + offset, site.bytes.size()))
            << site.name;
        offset += site.bytes.size();
    }
    EXPECT_EQ(code, expected);
    // A second pass finds nothing left to do.
    EXPECT_EQ(CpuTest::ScanFunction(code.data(), code.size()).thread_pointer_reads, 0u);
}

// The guest's way to its TLS: the thread pointer, then a negative offset from it.
TEST(TlsRewriteTest, RewrittenCodeReadsThroughTheTcb) {
    CpuTest::ExecBuffer buffer;
    ASSERT_NE(buffer.data(), nullptr);
    const Bytes read_via_rcx = {
        0x64, 0x48, 0x8B, 0x0C, 0x25, 0, 0, 0, 0, // mov rcx, fs:[0]
        0x48, 0x8B, 0x41, 0xF8,                   // mov rax, [rcx-8]
        0xC3,                                     // ret
    };
    const Bytes read_via_r9 = {
        0x64, 0x4C, 0x8B, 0x0C, 0x25, 0, 0, 0, 0, // mov r9, fs:[0]
        0x49, 0x8B, 0x41, 0xF0,                   // mov rax, [r9-16]
        0xC3,                                     // ret
    };
    std::memcpy(buffer.data(), read_via_rcx.data(), read_via_rcx.size());
    std::memcpy(buffer.data() + 0x40, read_via_r9.data(), read_via_r9.size());
    Core::Loader::CodeScanInput input;
    input.functions = {{0, read_via_rcx.size(), false}, {0x40, read_via_r9.size(), false}};
    ASSERT_EQ(Core::Loader::RewriteCode(buffer.data(), 0x40 + read_via_r9.size(), input)
                  .thread_pointer_reads,
              2u);

    // Two TLS words, then the TCB whose first word points at itself.
    std::uint64_t block[4] = {0x2222, 0x1111, 0, 0};
    block[2] = reinterpret_cast<std::uint64_t>(&block[2]);
    std::uint64_t via_rcx = 0;
    std::uint64_t via_r9 = 0;
    thread_local int host_tls = 7;
    int host_tls_after = 0;
    std::thread guest([&] {
        Core::SetTcbBase(&block[2]);
        via_rcx = reinterpret_cast<std::uint64_t (*)()>(buffer.data())();
        via_r9 = reinterpret_cast<std::uint64_t (*)()>(buffer.data() + 0x40)();
        host_tls_after = host_tls; // the host's FS is untouched
    });
    guest.join();
    EXPECT_EQ(via_rcx, 0x1111u);
    EXPECT_EQ(via_r9, 0x2222u);
    EXPECT_EQ(host_tls_after, 7);
}

} // namespace
