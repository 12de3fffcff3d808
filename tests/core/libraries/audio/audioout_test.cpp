// The audio-out port types' names, made from the list of the types.
#include <cstdint>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "core/libraries/audio/audioout.h"

namespace {

using namespace Libraries::AudioOut;

// Expands the port list through a row macro that checks each enumerator against its own spelling
// and collects it, then probes by raw number.
TEST(AudioOutPortNames, EachListedTypeHasItsEnumeratorsNameAndNoOtherValueAName) {
    std::set<std::string_view> names;
#define PORT_ROW(name, value)                                                                      \
    EXPECT_EQ(PortTypeName(OrbisAudioOutPort::name), #name);                                       \
    names.insert(#name);
    ORVANE_AUDIO_OUT_PORTS(PORT_ROW)
#undef PORT_ROW
    EXPECT_EQ(names.size(), 7u);
    // The rows go through the enumerators, so only casts from plain numbers pin the numeric
    // values.
    EXPECT_EQ(PortTypeName(static_cast<OrbisAudioOutPort>(3)), "Personal");
    EXPECT_EQ(PortTypeName(static_cast<OrbisAudioOutPort>(126)), "Audio3d");
    EXPECT_EQ(PortTypeName(static_cast<OrbisAudioOutPort>(127)), "Aux");
    // Values just below 126 and just above 127 catch a range test that is off by one.
    for (const std::uint32_t unnamed : {5u, 125u, 128u}) {
        EXPECT_EQ(PortTypeName(static_cast<OrbisAudioOutPort>(unnamed)), "") << unnamed;
    }
}

} // namespace
