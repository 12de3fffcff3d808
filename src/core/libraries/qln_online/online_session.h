// The layer's own work around the player's sign-in, once per run: the community server's
// client gate at the first sign-in (outdated build, ban, maintenance), and at the first game
// request with a known online id the avatar upload and the currency check of the save files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace Libraries::QlnOnline {

struct ServerStatus {
    enum Kind : std::int32_t { None = 0, Outdated = 1, Banned = 2, Maintenance = 3 };
    std::int32_t kind = None;
    std::int32_t days = 0; // with Banned
};

// Where the currency sits in a save file: record `index`, its f32 value at `offset`.
struct CurrencyRecord {
    std::uint32_t index = 0;
    std::uint64_t offset = 0; // of the value; the key follows it
    float value = 0.0f;
};
inline constexpr std::uint32_t CurrencyKey = 0x8492DBD1;
// Save files of the game are a few hundred KiB; larger files are left alone.
inline constexpr std::uint64_t MaxSaveFileBytes = std::uint64_t{64} << 20;

// The first record with the currency key that lies wholly inside the file; none for a file
// shorter than 16 bytes, of another magic or with no record.
std::optional<CurrencyRecord> FindCurrencyRecord(std::span<const std::uint8_t> file);
// The decimal answer of "/qlntoken": leading white space, digits up to the first other byte;
// none when there is no number, it is out of range or negative.
std::optional<std::int64_t> ParseServerAmount(const std::string& body);
// The days of an "X-QLN-Banned" value: digits while the value is at most 99999; a non-digit
// met before then gives 0.
std::int32_t ParseBanDays(const std::string& value);
// The text shown for a status (empty for kind None).
std::string StatusMessage(const ServerStatus& status);

namespace Session {

// Called by RegisterLib: remembers the calling thread as the registering thread and listens for
// the player's sign-in.
void Start();
void OnSignIn(std::int32_t user_id, bool signed_in);
// Called for every request the game creates.
void OnRequest();
ServerStatus CheckClientGate();
void Show(const ServerStatus& status, bool on_registering_thread);
void UploadAvatar(std::int32_t user_id);
void CheckCurrency(std::int32_t user_id);
// Lowers the currency of one save file to `server` when it holds more; false when it was not
// a save file with the record or it could not be written. Logs as the currency check does.
bool LowerCurrency(const std::string& path, float server);

// Tests replace the message box (icon: 1 error, 2 warning, 3 information) and see the
// threads the session starts.
using MessageBox = std::function<void(int icon, const std::string& title, const std::string&)>;
void SetMessageBoxForTest(MessageBox box);
// Runs between the currency check of a file and its re-check (tests play the game's save there).
void SetBeforeCurrencyRecheckForTest(std::function<void(const std::string& path)> hook);
// Clears the one-shot marks so that a test can run the steps again.
void ResetForTest();
// Waits until every thread the session started has ended; false when the limit passed first.
bool WaitForWorkersForTest(std::chrono::milliseconds limit);

} // namespace Session

} // namespace Libraries::QlnOnline
