// tirlow-demo [DEMO-HOME]: makes a fresh demo home in the build tree, or
// takes an earlier one, and starts `tirlow` inside it, so a person can drop
// the conversation recording on New project and watch the engine prepare
// it. A build-tree tool, not installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>

#include "Tirlow/Demo/DemoHome.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: tirlow-demo [DEMO-HOME]\n";
    return 2;
  }
  namespace fs = std::filesystem;
  tirlow::demo::DemoHome home;
  if (argc == 2) {
    // An earlier demo home, run again as it was left.
    try {
      home = tirlow::demo::DemoHome::reopen(argv[1]);
    } catch (const std::exception& e) {
      std::cerr << "tirlow-demo: " << argv[1] << " is not a demo home: " << e.what() << "\n";
      return 1;
    }
  } else {
    const fs::path homes = TIRLOW_DEMO_HOMES;
    std::error_code error;
    fs::create_directories(homes, error);
    if (error) {
      std::cerr << "tirlow-demo: cannot make " << homes << ": " << error.message() << "\n";
      return 1;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    std::string folder = (homes / (std::string(stamp) + "-XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr) {
      std::cerr << "tirlow-demo: cannot make a folder in " << homes << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    try {
      home = tirlow::demo::DemoHome::make(folder, TIRLOW_SCRIPTED_MODELS_ROOT, TIRLOW_CONVERSATION_FIXTURE);
    } catch (const std::exception& e) {
      std::cerr << "tirlow-demo: the demo home could not be made: " << e.what() << "\n";
      return 1;
    }
  }
  std::cout << home.introduction() << std::flush;

  home.apply();
  // The file chooser opens where the recordings are.
  if (::chdir(home.documents.c_str()) != 0) {
    std::cerr << "tirlow-demo: cannot enter " << home.documents << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const char* program = TIRLOW_PROGRAM;
  char* const arguments[] = {const_cast<char*>("tirlow"), nullptr};
  ::execv(program, arguments);
  std::cerr << "tirlow-demo: cannot start " << program << ": " << std::strerror(errno) << "\n";
  return 1;
}
