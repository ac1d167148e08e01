// Chinese whitelist: fixed terms written as their usual abbreviations.
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::itn::zh {

namespace {

// Both views point at string literals, so entries can be copied freely.
struct entry {
  std::string_view spoken, written;
};

constexpr std::array<entry, 20> entries = {{
    {"人力资源", "HR"},
    {"自动取款机", "ATM"},
    {"首席执行官", "CEO"},
    {"美国研究生入学考试", "GRE"},
    {"研究生管理专业入学考试", "GMAT"},
    {"全球定位系统", "GPS"},
    {"刷卡机", "POS机"},
    {"数位多功能光碟", "DVD"},
    {"镭射唱片", "CD"},
    {"通用串行总线", "USB"},
    {"统一资源定位符", "URL"},
    {"虚拟专用网络", "VPN"},
    {"网络互联协议", "IP"},
    {"脱氧核糖核酸", "DNA"},
    {"核糖核酸", "RNA"},
    {"平均学分绩点", "GPA"},
    {"发光二极管", "LED"},
    {"可移植文档格式", "PDF"},
    {"社会性网络服务", "SNS"},
    {"博士", "PhD"},
}};

// Longest spoken form first, so a term is replaced before the terms inside it.
const std::vector<entry>& by_length() {
  // Built on the first call and shared afterwards; the language makes this initialization
  // thread-safe.
  static const std::vector<entry> sorted = [] {
    std::vector<entry> v(entries.begin(), entries.end());
    // Lengths are in bytes. 脱氧核糖核酸 has 18 and 核糖核酸 has 12, so the longer one goes first; the other
    // way round would leave 脱氧RNA. Entries of equal length keep their table order.
    std::stable_sort(v.begin(), v.end(),
                     [](const entry& a, const entry& b) { return a.spoken.size() > b.spoken.size(); });
    return v;
  }();
  return sorted;
}

}  // namespace

std::string itn_zh_whitelist(std::string_view text) {
  std::string current(text);
  // Each replacement works on the result of the earlier ones, so the order of the list is part of
  // the outcome.
  for (const auto& e : by_length()) {
    if (contains_text(current, e.spoken)) current = replace_all(current, e.spoken, e.written);
  }
  return current;
}

}  // namespace textnorm::itn::zh
