// The trophy pop-up for the fuzz targets that compile the NP library in: it would draw in the
// overlay and play through SDL, which these builds leave out. Nothing is shown.
#include "core/libraries/np/np_trophy/trophy_ui.h"

namespace Libraries::Np::NpTrophy {

void ShowTrophyPopup(const std::filesystem::path&, const std::string&, std::string_view) {}

void StartDelayedPlatinumPopup(std::filesystem::path, std::string) {}

} // namespace Libraries::Np::NpTrophy
