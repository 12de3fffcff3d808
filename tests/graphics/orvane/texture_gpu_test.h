// GPU tests of texture streaming: the textures started on the shared device, and every slot and
// conversion back to the start before and after each test.
#pragma once

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/texture_conversion.h"
#include "graphics/orvane/texture_slots.h"
#include "graphics/orvane/textures.h"

namespace Test {

class TextureGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        Orvane::TexturesDetail::ResetSlots();
        ASSERT_TRUE(Orvane::Textures::Start(device(), memory())) << Logged();
        Orvane::TexturesDetail::ResetConversions();
    }
    void TearDown() override {
        Orvane::TexturesDetail::ResetConversions();
        Orvane::TexturesDetail::ResetSlots();
        GpuTest::TearDown();
    }
};

} // namespace Test
