#include "input/pad_speaker.h"

namespace Input::PadSpeaker {

bool SubmitPortAudio(const Libraries::AudioOut::PortOut&) {
    return false;
}

} // namespace Input::PadSpeaker
