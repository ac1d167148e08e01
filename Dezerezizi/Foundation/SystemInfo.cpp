#include "Dezerezizi/Foundation/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace dezerezizi {

namespace {
std::string readText(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The value of the first "key<blanks>: value" line.
std::optional<std::string_view> fieldValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim(line.substr(0, colon)) == key) return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

void appendNumber(std::string& out, long value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out.append(buffer, end);
}

std::optional<std::uint64_t> statusField(std::string_view key) {
  return SystemInfo::statusBytes(readText("/proc/self/status"), key);
}
}  // namespace

std::string SystemInfo::chipName(std::string_view cpuinfo) {
  for (std::string_view key : {"model name", "Hardware"}) {
    if (auto value = fieldValue(cpuinfo, key); value && !value->empty()) return std::string(*value);
  }
  return "UnknownChip";
}

std::optional<std::uint64_t> SystemInfo::statusBytes(std::string_view status, std::string_view key) {
  auto value = fieldValue(status, key);
  if (!value) return std::nullopt;
  std::uint64_t number = 0;
  const auto* begin = value->data();
  const auto* stop = value->data() + value->size();
  auto [end, error] = std::from_chars(begin, stop, number);
  if (error != std::errc() || end == begin) return std::nullopt;
  const auto unit = trim(std::string_view(end, static_cast<std::size_t>(stop - end)));
  if (unit == "kB") return number * 1024;
  if (unit.empty()) return number;
  return std::nullopt;
}

std::string SystemInfo::byteCountText(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 1024) {
    std::string text;
    appendNumber(text, static_cast<long>(bytes));
    return text + (bytes == 1 ? " byte" : " bytes");
  }
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  // Whole kilobytes, one decimal for megabytes, two from gigabytes on,
  // trailing zeros left out.
  const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text + " " + units[unit];
}

SystemInfo::Host SystemInfo::currentHost() {
  Host host;
  if (utsname names{}; ::uname(&names) == 0) {
    host.kernelRelease = names.release;
    host.machine = names.machine;
  }
  host.chip = chipName(readText("/proc/cpuinfo"));
  host.activeProcessors = ::sysconf(_SC_NPROCESSORS_ONLN);
  host.processors = ::sysconf(_SC_NPROCESSORS_CONF);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) host.physicalMemory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  return host;
}

std::string SystemInfo::summary() { return summary(currentHost()); }

std::string SystemInfo::summary(const Host& host) {
  std::string text = "Linux " + host.kernelRelease + " arch=" + host.machine + ", chip=" + host.chip + ", cores=";
  appendNumber(text, host.activeProcessors);
  text += '/';
  appendNumber(text, host.processors);
  text += ", mem=" + byteCountText(host.physicalMemory);
  // No binary translation layer is probed on Linux.
  text += ", rosetta=false";
  return text;
}

std::optional<std::uint64_t> SystemInfo::residentMemoryBytes() { return statusField("VmRSS"); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusField("VmHWM"); }

std::optional<std::uint64_t> SystemInfo::physicalFootprintBytes() {
  const auto status = readText("/proc/self/status");
  const auto anonymous = statusBytes(status, "RssAnon");
  if (!anonymous) return std::nullopt;
  return *anonymous + statusBytes(status, "VmSwap").value_or(0);
}

std::optional<std::int64_t> SystemInfo::peakPhysicalFootprintBytes() {
  const auto peak = peakResidentMemoryBytes();
  if (!peak) return std::nullopt;
  return static_cast<std::int64_t>(*peak);
}

SystemInfoReporter& SystemInfoReporter::shared() {
  static SystemInfoReporter instance;
  return instance;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
  {
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    didLog_ = true;
  }
  logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace dezerezizi
