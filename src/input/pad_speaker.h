// The controller speaker as audio-out reaches it: an output thread offers each due buffer of a
// controller-speaker port here first.
#pragma once

namespace Libraries::AudioOut {
struct PortOut;
}

namespace Input::PadSpeaker {

// Called with the port lock held. True when a controller speaker took the buffer; until the pads
// drive speakers no controller has one, so the back end plays every buffer.
bool SubmitPortAudio(const Libraries::AudioOut::PortOut& port);

} // namespace Input::PadSpeaker
