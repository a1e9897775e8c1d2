// The console on Windows: standard error and the local time of log lines.

#include <windows.h>

#include "service/host/host.hpp"

namespace service::host {

void write_standard_error(std::string_view bytes) {
  // The handle itself, not the C runtime's descriptor 2, whose text mode would turn each line
  // feed into a carriage return and a line feed.
  DWORD written = 0;
  (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), bytes.data(),
                    static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::tm local_time(std::time_t when) {
  // Through the system's own time-zone settings; the C runtime would let the TZ variable of the
  // environment decide instead.
  constexpr std::int64_t ticks_per_second = 10'000'000;
  constexpr std::int64_t unix_epoch_in_ticks = 116'444'736'000'000'000;
  const std::int64_t ticks =
      static_cast<std::int64_t>(when) * ticks_per_second + unix_epoch_in_ticks;
  FILETIME file_time{};
  file_time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFU);
  file_time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32U);
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  std::tm fields{};
  if (::FileTimeToSystemTime(&file_time, &universal) == 0 ||
      ::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0) {
    return fields;
  }
  fields.tm_year = local.wYear - 1900;
  fields.tm_mon = local.wMonth - 1;
  fields.tm_mday = local.wDay;
  fields.tm_hour = local.wHour;
  fields.tm_min = local.wMinute;
  fields.tm_sec = local.wSecond;
  fields.tm_wday = local.wDayOfWeek;
  return fields;
}

}  // namespace service::host
