// The dialog's parameter rules by SDK version and the panel sizes the game is told.
#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_dialog.h"

namespace Libraries::ImeDialog {

namespace Error = Ime::ImeError;
namespace Option = Ime::OrbisImeOption;

namespace {

// SDK versions are compared as plain integers with the major number in the top byte, so 1.50 is
// 0x01500000. An unknown version, 0, sorts below them all and gets the oldest rules.
constexpr std::uint32_t Sdk150 = 0x01500000;
constexpr std::uint32_t Sdk156 = 0x01560000;
constexpr std::uint32_t Sdk170 = 0x01700000;
constexpr std::uint32_t Sdk175 = 0x01750000;
constexpr std::uint32_t Sdk200 = 0x02000000;
constexpr std::uint32_t Sdk250 = 0x02500000;
constexpr std::uint32_t Sdk350 = 0x03500000;
constexpr std::uint32_t Sdk400 = 0x04000000;
constexpr std::uint32_t Sdk600 = 0x06000000;

// Bits 30 and 31. Either one keeps the Password option from selecting the password panel, but does
// not affect the BasicLatin type, which PasswordLike accepts first.
constexpr std::uint32_t PasswordPanelBlockers = 0xC0000000;
constexpr std::uint32_t ExtShortPanel = 1u << 10;
constexpr std::uint32_t ExtFullScreen = 1u << 12;
constexpr std::uint32_t ExtFullScreenForced = 1u << 13;

// An empty range counts as zero, since all_of is true when there is nothing to test.
bool AllZero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// The upper bound is exclusive: with a limit of 1920, 1919.5 passes and 1920 fails.
bool InRange(float value, float limit) {
    // Written so that NaN fails.
    return value >= 0.0f && value < limit;
}

// The height of a numeric panel: the short form only exists from SDK 2.00 on in full height.
std::uint32_t NumericHeight(std::uint32_t version, std::uint32_t short_old, std::uint32_t short_mid,
                            std::uint32_t short_new) {
    // With heights 470, 521 and 522, a 1.60 game gets 470, a 1.75 game 521 and a 2.00 game 522.
    if (version < Sdk170) {
        return short_old;
    }
    return version < Sdk200 ? short_mid : short_new;
}

// The option is passed separately because the callers use the checked value from CheckForSize,
// which may have lost bits that param.option still holds.
bool PasswordLike(const OrbisImeDialogParam& param, std::uint32_t option) {
    return param.type == static_cast<std::uint32_t>(Ime::OrbisImeType::BasicLatin) ||
           ((option & Option::Password) != 0 && (option & PasswordPanelBlockers) == 0);
}

// The option is meaningful only when status is Ok; every failure returns it as 0.
struct SizeChecks {
    std::int32_t status;
    std::uint32_t option;
};

// The checks both size computations share; `log` is off for the extended one.
SizeChecks CheckForSize(const OrbisImeDialogParam* param, const std::uint32_t* width,
                        const std::uint32_t* height, bool strict, bool log, std::uint32_t version) {
    // This has to come first, as everything below reads param. The two output pointers are only
    // tested here and never written, so a failed check leaves the caller's values as they were.
    if (param == nullptr || width == nullptr || height == nullptr) {
        return {Error::InvalidAddress, 0};
    }
    if (param->type > Ime::MaxImeType) {
        if (log) {
            LOG_ERROR(Lib_ImeDialog, "Unknown OrbisImeType: {}", param->type);
        }
        return {Error::InvalidType, 0};
    }
    std::uint32_t option = param->option;
    const std::uint32_t allowed = DialogOptionMask(version, false);
    if ((option & ~allowed) != 0) {
        if (strict) {
            if (log) {
                LOG_ERROR(Lib_ImeDialog, "Invalid option: {:032b}", option);
            }
            return {Error::InvalidOption, 0};
        }
        if (log) {
            LOG_DEBUG(Lib_ImeDialog, "Masking invalid option bits: {:032b}", option & ~allowed);
        }
        // Over2k survives even where the version's mask lacks it, because the callers still double
        // the size by it.
        option &= allowed | Option::Over2k;
    }
    // Languages have no part in the panel size, so in the lenient case the call simply goes on and
    // only the option is handed back.
    if ((param->supported_languages & ~DialogLanguageMask(version, false)) != 0) {
        if (strict) {
            if (log) {
                LOG_ERROR(Lib_ImeDialog, "Invalid supported_languages: {:064b}",
                          param->supported_languages);
            }
            return {Error::InvalidSupportedLanguages, 0};
        }
        if (log) {
            LOG_DEBUG(Lib_ImeDialog, "Masking invalid supported_languages bits");
        }
    }
    return {Error::Ok, option};
}

// The member pointer selects the setting, which is resolved for the current config mode on each
// call. Nothing is cached here, so a change shows in the next size computed.
bool ReadInputSetting(Setting<bool> InputSettings::*setting) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return (settings->input.*setting).Get(settings->config_mode);
}

} // namespace

// The two rules differ on -1 and 255: both pass in the legacy form or before 1.50, and both are
// refused otherwise.
bool DialogUserIdAllowed(std::uint32_t version, std::int32_t user_id, bool legacy) {
    if (legacy || version < Sdk150) {
        return user_id >= 0 || user_id == -1;
    }
    return user_id == 254 || (user_id >= 0 && user_id != 255);
}

// The tests run upwards, so the first bound above the version decides and their order matters. The
// masks do not just grow: outside the legacy form, bit 27 is accepted only before 1.50, while bit
// 8 arrives with 1.50, bit 11 with 1.75, bit 13 with 3.50 and bit 14 with 4.00. In every row the
// legacy mask contains the other one.
std::uint32_t DialogOptionMask(std::uint32_t version, bool legacy) {
    if (version < Sdk150) {
        return legacy ? 0xFF6002FF : 0x080002FF;
    }
    if (version < Sdk170) {
        return legacy ? 0xF7E003FF : 0x000003FF;
    }
    if (version < Sdk175) {
        return legacy ? 0xFFF007FF : 0x000003FF;
    }
    if (version < Sdk350) {
        return legacy ? 0xFFF00FFF : 0x00000BFF;
    }
    if (version < Sdk400) {
        return legacy ? 0xFFF02FFF : 0x00002BFF;
    }
    return legacy ? 0xFFF06FFF : 0x00006BFF;
}

// The dialog takes the languages the keyboard takes, and two more in its legacy form.
std::uint64_t DialogLanguageMask(std::uint32_t version, bool legacy) {
    const std::uint64_t mask = Ime::ImeLanguageMask(version);
    // The two extra languages are bits 40 and 41.
    return legacy ? mask | 0x30000000000ull : mask;
}

// Bit 5 is refused in every version, and the accepted set then widens with the SDK: bit 8 from
// 1.50, bits 9 to 11 from 1.56, bits 12 and 13 from 2.50, bit 14 from 6.00.
bool IsValidExtendedOption(std::uint32_t version, std::uint32_t option) {
    if ((option & (1u << 5)) != 0) {
        return false;
    }
    if (version < Sdk150) {
        return (option & ~0xDFu) == 0;
    }
    // Bit 14 depends on bit 7. The masks below still apply, so 0x4080 is valid only from 6.00 and
    // 0x4000 never is.
    if ((option & (1u << 14)) != 0 && (option & (1u << 7)) == 0) {
        return false;
    }
    if (version < Sdk156) {
        return (option & ~0x1DFu) == 0;
    }
    if (version < Sdk250) {
        return (option & ~0xFDFu) == 0;
    }
    // Forced full screen needs the full-screen bit as well: from 2.50 on 0x3000 passes and 0x2000
    // does not.
    if ((option & (1u << 13)) != 0 && (option & (1u << 12)) == 0) {
        return false;
    }
    return (option & ~(version < Sdk600 ? 0x3FDFu : 0x7FDFu)) == 0;
}

std::int32_t ValidateDialogParam(const OrbisImeDialogParam* param,
                                 const OrbisImeParamExtended* extended, bool legacy) {
    const std::uint32_t version = Ime::GameSdkVersion();
    const std::uint32_t type = param->type;
    // The legacy form also takes types 256 and 257, which lie above the normal maximum.
    if (type > Ime::MaxImeType && !(legacy && (type == 256 || type == 257))) {
        return Error::InvalidType;
    }
    const std::uint32_t option = param->option;
    if ((option & ~DialogOptionMask(version, legacy)) != 0) {
        return Error::InvalidOption;
    }
    if ((param->supported_languages & ~DialogLanguageMask(version, legacy)) != 0) {
        return Error::InvalidSupportedLanguages;
    }
    const bool over2k = (option & Option::Over2k) != 0;
    // Over2k widens the position limits only from 1.50 on. A posx of 2000 passes with the large
    // limits and gives InvalidPosX with the small ones.
    const bool large = version >= Sdk150 && over2k;
    if (!InRange(param->posx, large ? 3840.0f : 1920.0f)) {
        return Error::InvalidPosX;
    }
    if (!InRange(param->posy, large ? 2160.0f : 1080.0f)) {
        return Error::InvalidPosY;
    }
    if (param->horizontal_alignment > 2) {
        return Error::InvalidHorizontalAlignment;
    }
    if (param->vertical_alignment > 2) {
        return Error::InvalidVerticalAlignment;
    }
    const bool multiline = (option & Option::Multiline) != 0;
    const bool password = (option & Option::Password) != 0;
    // Multiline and password exclude each other. Password refuses types 0, 2 and 3; multiline
    // refuses 2 to 255, which leaves it 0, 1 and the legacy types 256 and 257.
    if ((multiline && password) || (password && type < 4 && type != 1) ||
        (multiline && type >= 2 && type <= 255)) {
        return Error::InvalidParam;
    }
    if (!DialogUserIdAllowed(version, param->user_id, legacy)) {
        return Error::InvalidUserId;
    }
    if (!AllZero(param->reserved, sizeof(param->reserved))) {
        return Error::InvalidReservedValue;
    }
    if (param->input_text_buffer == nullptr) {
        return Error::InvalidInputTextBuffer;
    }
    // The extended record is optional; without it the checks end here.
    if (extended == nullptr) {
        return Error::Ok;
    }
    if (extended->priority > 3 || !IsValidExtendedOption(version, extended->option) ||
        !AllZero(extended->reserved, sizeof(extended->reserved))) {
        return Error::InvalidExtended;
    }
    // From 1.56 the keyboard mode may use bits 0, 1 and 26 to 28, and disable_device its low three
    // bits. Older games must leave these fields and the keyboard filter at zero or null.
    if (version >= Sdk156) {
        if ((extended->ext_keyboard_mode & ~0x1C000003u) != 0 || extended->disable_device > 7) {
            return Error::InvalidExtended;
        }
    } else if (extended->ext_keyboard_filter != nullptr || extended->disable_device != 0 ||
               extended->ext_keyboard_mode != 0) {
        return Error::InvalidExtended;
    }
    return Error::Ok;
}

std::int32_t ComputeImeDialogPanelSize(const OrbisImeDialogParam* param, std::uint32_t* width,
                                       std::uint32_t* height, bool strict) {
    if (strict) {
        LOG_INFO(Lib_ImeDialog, "called");
    }
    const std::uint32_t version = Ime::GameSdkVersion();
    const SizeChecks checks = CheckForSize(param, width, height, strict, true, version);
    if (checks.status != Error::Ok) {
        return checks.status;
    }
    const std::uint32_t option = checks.option;
    const bool old = version < Sdk170;
    const bool multiline = (option & Option::Multiline) != 0;
    std::uint32_t w = 793;
    std::uint32_t h = multiline ? 628 : 528;
    // Number is tested first, so its panel ignores both the password and the multiline options.
    if (param->type == static_cast<std::uint32_t>(Ime::OrbisImeType::Number)) {
        w = 370;
        h = NumericHeight(version, 470, 521, 522);
    } else if (PasswordLike(*param, option) && old) {
        h = multiline ? 576 : 476;
    }
    // Doubling comes after the choice, so it applies to every panel: 793 x 528 becomes 1586 x
    // 1056.
    if ((option & Option::Over2k) != 0) {
        w *= 2;
        h *= 2;
    }
    if (strict) {
        LOG_DEBUG(Lib_ImeDialog, "PanelSize: type={}, option=0x{:X}, sdk=0x{:X}, size={}x{}",
                  param->type, option, version, w, h);
    }
    *width = w;
    *height = h;
    return Error::Ok;
}

std::int32_t ComputeImeDialogPanelSizeExtended(const OrbisImeDialogParam* param,
                                               const OrbisImeParamExtended* extended,
                                               std::uint32_t* width, std::uint32_t* height,
                                               bool strict) {
    const std::uint32_t version = Ime::GameSdkVersion();
    const SizeChecks checks = CheckForSize(param, width, height, strict, false, version);
    if (checks.status != Error::Ok) {
        return checks.status;
    }
    // A null extended record is accepted; the plain computation then gives the size, always run as
    // strict.
    if (extended == nullptr) {
        return ComputeImeDialogPanelSize(param, width, height, true);
    }
    // A bad extended option is refused whether or not strict is set, but games before 1.70 are not
    // checked for it.
    if (version >= Sdk170 && !IsValidExtendedOption(version, extended->option)) {
        return Error::InvalidExtended;
    }
    const std::uint32_t option = checks.option;
    const bool old = version < Sdk170;
    std::uint32_t w = 793;
    std::uint32_t h = 0;
    // The full-screen bit works only together with the forced bit or the accessibility setting;
    // otherwise the ordinary sizes below apply. The setting is not read when the forced bit is
    // set.
    if ((extended->option & ExtFullScreen) != 0 &&
        ((extended->option & ExtFullScreenForced) != 0 ||
         ReadInputSetting(&InputSettings::ime_accessibility_enabled))) {
        w = 1920;
        h = 1080;
    } else {
        // The short form needs both records to agree: ExtKeyboard in the dialog's option and the
        // short-panel bit in the extended one.
        const bool is_short =
            (option & Option::ExtKeyboard) != 0 && (extended->option & ExtShortPanel) != 0;
        const bool multiline = (option & Option::Multiline) != 0;
        const auto pick = [old](std::uint32_t old_value, std::uint32_t new_value) {
            return old ? old_value : new_value;
        };
        if (param->type == static_cast<std::uint32_t>(Ime::OrbisImeType::Number)) {
            w = 370;
            h = is_short ? NumericHeight(version, 470, 101, 102)
                         : NumericHeight(version, 470, 521, 522);
        } else if (PasswordLike(*param, option)) {
            if (multiline) {
                h = is_short ? pick(266, 203) : pick(576, 628);
            } else {
                h = is_short ? pick(102, 103) : pick(476, 528);
            }
        } else if (!is_short) {
            h = multiline ? 628 : 528;
        } else {
            // Types 2 and 3 get a lower short panel if the setting allows it, for example 103
            // instead of 168 on one line from 1.70 on. The setting is read only for those two
            // types.
            const bool url_mail = (param->type == 2 || param->type == 3) &&
                                  ReadInputSetting(&InputSettings::ime_url_mail_short_panel);
            if (multiline) {
                h = url_mail ? pick(202, 203) : pick(266, 268);
            } else {
                h = url_mail ? pick(102, 103) : pick(166, 168);
            }
        }
    }
    if ((option & Option::Over2k) != 0) {
        w *= 2;
        h *= 2;
    }
    if (strict) {
        LOG_DEBUG(Lib_ImeDialog, "PanelSizeExt: type={}, option=0x{:X}, sdk=0x{:X}, size={}x{}",
                  param->type, option, version, w, h);
    }
    *width = w;
    *height = h;
    return Error::Ok;
}

// Clamping follows scaling, so the limits are in stored units. Without over2k, (100, 50) is kept
// as (200, 100), and x = 2000 scales to 4000 and is kept as 3839. Negative values become 0.
StoredPanelPosition StorePanelPosition(float x, float y, bool over2k) {
    const float scale = over2k ? 1.0f : 2.0f;
    const auto clamp = [](float value, float limit) {
        if (value < 0.0f) {
            return 0.0f;
        }
        return value >= limit ? limit - 1.0f : value;
    };
    return {clamp(x * scale, 3840.0f), clamp(y * scale, 2160.0f)};
}

} // namespace Libraries::ImeDialog
