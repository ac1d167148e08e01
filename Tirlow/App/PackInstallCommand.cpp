/*
 * Turns the command line into a pack listing or an install and returns the process exit code. One
 * main parses the arguments and makes the store, then hands both to the other, which sweeps the
 * staging area and calls list or run. run checks the ids against the manifest, starts one download
 * for them together and prints lines from its event stream until that ends, fails or is stopped.
 * Both list and run leave the sentence and exit code for a caught exception to describe.
 */
#include "Tirlow/App/PackInstallCommand.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <iostream>
#include <map>
#include <thread>
#include <utility>

#include "Tirlow/App/PackStore.h"
#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/AppServices/ModelDownloading.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/AppServices/TimeLeft.h"
#include "Tirlow/NewProject/PreparingTexts.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "TirlowEngine/LanguagePacks/Transfer.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Net/UrlError.h"
#include "platform/foundation/System/StopSignals.h"

namespace tirlow {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = TimeLeft::Clock;

std::string bytes(std::int64_t count) { return byteCountText(count, "en"); }

// Rounds down, so 100 % appears only once the work is complete: 0.996 gives "99 %". Fractions
// outside 0 to 1 are clamped first.
std::string percent(double fraction) {
  return std::to_string(static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100))) + " %";
}

// to_chars writes the shortest form that reads back as the same value, so 30.0 gives "30 s" and
// 2.5 gives "2.5 s". That form of a double fits well within 32 characters. No terminator is
// written, hence the string is built up to `end`.
std::string seconds(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end) + " s";
}

// Carries its own leading space so callers can append it directly: 3 gives " 3 times in a row",
// while 1 or less gives nothing.
std::string inARow(int attempts) {
  return attempts > 1 ? " " + std::to_string(attempts) + " times in a row" : std::string();
}

std::string usageText() {
  return "usage: tirlow --install-pack ID... [--models DIR] [--keep-sources]\n"
         "       tirlow --list-packs [--models DIR]";
}

std::string packList(const ModelManifest& manifest) {
  std::string names;
  for (const auto& item : manifest.items) names += (names.empty() ? "" : ", ") + item.id;
  return names;
}

// What one pack's progress lines need between reports.
struct PackLine {
  // Two estimators, because they are fed different units: fetching gets bytes, building gets a
  // fraction from 0 to 1. Mixed into one, the rate would mean nothing.
  TimeLeft fetching, building;
  // Empty until the pack's first progress line, which is therefore never held back by the
  // one-second limit.
  std::optional<Clock::time_point> printed;
  // The fraction on the last line printed, not the last one reported.
  double printedFraction = 0;
  bool wasBuilding = false;
  bool toldWaiting = false;
  DownloadProgress::Activity activity = DownloadProgress::Activity::transferring;
};

}  // namespace

// Looks at every position, so the command is recognised even when other options come before it.
bool PackInstallCommand::isCommand(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (argument == "--install-pack" || argument == "--list-packs") return true;
  return false;
}

// Stops at the first bad argument and returns the options read so far. The caller must test
// `error` before using them; it is left untouched on success, so it has to be empty on entry.
PackInstallCommand::Options PackInstallCommand::parse(const std::vector<std::string>& arguments, std::string& error) {
  Options options;
  bool install = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    if (argument == "--install-pack") {
      install = true;
    } else if (argument == "--list-packs") {
      options.list = true;
    } else if (argument == "--models") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        error = "--models needs a folder";
        return options;
      }
      // Made absolute at once, so that later messages show the full folder. The increment steps
      // over the value, which would otherwise be read as a pack id.
      options.models = fs::absolute(arguments[++i]);
    } else if (argument == "--keep-sources") {
      options.keepSources = true;
    } else if (!argument.empty() && argument.front() == '-') {
      error = "unknown option " + argument;
      return options;
    } else {
      options.ids.push_back(argument);
    }
  }
  // Equal flags mean that both commands were given or neither was; exactly one is accepted.
  if (install == options.list) {
    error = "give either --install-pack or --list-packs";
  } else if (install && options.ids.empty()) {
    error = "--install-pack needs the packs to install";
  } else if (options.list && !options.ids.empty()) {
    error = "--list-packs takes no packs";
  }
  return options;
}

// Works by rethrowing the stored exception and catching it by type, in three stages: manifest
// errors and cancellation, then whatever ModelStoreError::from recognises, then transfer, network
// and general errors. An empty id is worded as "the pack", for failures that belong to no single
// pack.
std::pair<std::string, int> PackInstallCommand::describe(const std::exception_ptr& error, const std::string& id,
                                                         const fs::path& models) {
  const std::string pack = id.empty() ? std::string("the pack") : id;
  try {
    std::rethrow_exception(error);
  } catch (const ModelManifestError& manifest) {
    if (manifest.kind() == ModelManifestError::Kind::unknownItem)
      return {"there is no pack " + manifest.text() + " to install", usage};
    return {"the list of packs is damaged at " + manifest.text(), failed};
  } catch (const platform::Cancelled&) {
    return {"stopped; nothing is left half installed", stopped};
  } catch (...) {
  }
  // The empty catch above lets all other exceptions reach this point. When this gives nothing, the
  // same exception is thrown once more for the handlers below.
  if (auto store = ModelStoreError::from(error)) {
    switch (store->kind()) {
      case ModelStoreError::Kind::offline:
        return {"the model hub cannot be reached (no network connection); what was fetched is kept for the next try",
                unreachable};
      case ModelStoreError::Kind::hostNotAllowed:
        return {store->text() + " is not a host this copy of Tirlow may reach", failed};
      case ModelStoreError::Kind::notEnoughSpace:
        return {"not enough space for " + pack + " in " + models.string() + ": " + bytes(store->needed()) +
                    " needed, " + bytes(store->free()) + " free",
                failed};
      case ModelStoreError::Kind::checksumMismatch:
        return {store->text() + " of " + pack +
                    " differs from the file Tirlow expects; it was removed, so the next try fetches it anew",
                failed};
      case ModelStoreError::Kind::notServed:
        return {"the model hub does not serve " + store->text() + ", which " + pack + " is built from", notServed};
      case ModelStoreError::Kind::converterMissing:
        return {"the program that builds " + pack + " (" + store->text() + ") is not installed with this copy of Tirlow",
                failed};
      case ModelStoreError::Kind::buildFailed:
        return {pack + " could not be built: " + store->text(), failed};
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const Transfer::CutShort& cut) {
    return {"the model hub ended " + cut.name() + " early" + inARow(cut.attempts()) + ", the last time at " +
                bytes(cut.received()) + " of " + bytes(cut.expected()) + "; what was fetched is kept for the next try",
            failed};
  } catch (const ResponseStatusError& answer) {
    // Repeated attempts with a bad status say that what was fetched is kept; a single refusal
    // names the pack instead. Both exit with 1.
    if (answer.attempts() > 1) {
      return {"the model hub answered HTTP " + std::to_string(answer.status()) + inARow(answer.attempts()) +
                  "; what was fetched is kept for the next try",
              failed};
    }
    return {pack + " could not be fetched: the model hub answered HTTP " + std::to_string(answer.status()), failed};
  } catch (const platform::net::TooSlowError& slow) {
    return {"the model hub is too slow (less than " + bytes(static_cast<std::int64_t>(slow.bytesPerSecond())) +
                " a second for " + seconds(slow.window()) + "); what was fetched is kept for the next try",
            unreachable};
  } catch (const platform::net::UrlError& transport) {
    namespace code = platform::net::urlError;
    // Failures to reach the host exit with 3, so a script can tell them from the rest, which exit
    // with 1.
    switch (transport.code()) {
      case code::cannotFindHost:
      case code::cannotConnectToHost:
      case code::dnsLookupFailed:
      case code::timedOut:
      case code::secureConnectionFailed:
        return {"the model hub cannot be reached (" + platform::net::UrlError::describe(transport.code()) +
                    "); what was fetched is kept for the next try",
                unreachable};
      default:
        return {pack + " could not be fetched: " + platform::net::UrlError::describe(transport.code()), failed};
    }
  } catch (const std::exception& other) {
    // Must stay after the specific handlers: placed earlier, it would catch those derived from
    // std::exception and lose their wording and exit codes.
    return {pack + " could not be installed: " + other.what(), failed};
  } catch (...) {
  }
  // Reached for a thrown object that is not a std::exception, so there is no text to quote.
  return {pack + " could not be installed", failed};
}

// Prints one line per manifest item with tab-separated fields: id, download size, size on disk,
// source if it has a recipe, state, and a reason if it cannot be installed.
int PackInstallCommand::list(ModelStore& store, std::ostream& out, std::ostream& err) {
  ModelManifest manifest;
  try {
    manifest = store.refreshManifest();
  } catch (...) {
    auto [text, code] = describe(std::current_exception(), {}, store.layout().root);
    err << "tirlow: " << text << "\n";
    return code;
  }
  const auto installed = store.installedIDs();
  for (const auto& item : manifest.items) {
    // Null when the store has no recipe for the item; a recipe without a hub marks a pack that is
    // shipped.
    const auto* built = store.recipe(item.id);
    // What a download fetches and what the pack takes once in place differ
    // for a pack built here: both are named.
    if (built && !built->hub)
      out << item.id << "\tnothing to download";
    else
      out << item.id << "\tdownload " << bytes(item.totalBytes());
    // Only an exact version match counts as current. An installed pack with another version is
    // listed as older, and its size is the expected one rather than the measured one.
    const bool current = store.layout().installedVersion(item.id) == item.version;
    if (auto folder = store.installedFolder(item.id); folder && current)
      out << "\t" << bytes(folderByteCount(*folder)) << " on disk";
    else if (built)
      out << "\tabout " << bytes(built->builtBytes) << " on disk";
    else
      out << "\t" << bytes(item.totalBytes()) << " on disk";
    if (const auto* recipe = built) {
      if (recipe->hub) out << "\tfrom " << recipe->hub->repository << " (" << recipe->licence << ")";
      else out << "\tshipped";
    }
    // Every line has its state, a pack not yet installed too.
    if (current)
      out << "\tinstalled";
    else if (installed.contains(item.id))
      out << "\tinstalled, older version";
    else
      out << "\tnot installed";
    if (auto why = store.unavailable(item.id)) {
      switch (*why) {
        case ModelStore::Unavailable::noHub: out << "\tcannot be installed: no model hub is set up"; break;
        case ModelStore::Unavailable::noConverter: out << "\tcannot be installed: its converter is not installed"; break;
        case ModelStore::Unavailable::noBundle: out << "\tcannot be installed: it is not shipped with this copy"; break;
      }
    }
    out << "\n";
  }
  // Fails only when nothing is installed and the manifest offers nothing. The enumerator is
  // qualified because the local set `installed` hides it.
  return installed.empty() && manifest.items.empty() ? failed : PackInstallCommand::installed;
}

// Needs at least one id, which parse ensures for an install, since the first id is read before any
// event arrives.
int PackInstallCommand::run(const Options& options, ModelStore& store, std::ostream& out, std::ostream& err,
                            std::stop_token stop) {
  const auto models = store.layout().root;
  auto fail = [&](const std::exception_ptr& error, const std::string& id) {
    auto [text, code] = describe(error, id, models);
    err << "tirlow: " << text << "\n";
    return code;
  };

  // Bytes still to fetch for each pack, worked out before the download starts so that the opening
  // lines can state them.
  std::map<std::string, std::int64_t> left;
  try {
    const auto manifest = store.refreshManifest();
    // Every id is checked before anything is downloaded, so a misspelt second pack stops the
    // command before the first one is installed.
    for (const auto& id : options.ids) {
      if (!std::any_of(manifest.items.begin(), manifest.items.end(), [&](const ModelItem& i) { return i.id == id; })) {
        err << "tirlow: there is no pack " << id << " to install; this copy installs " << packList(manifest) << "\n";
        return usage;
      }
      left[id] = store.remainingBytes({id});
    }
  } catch (...) {
    return fail(std::current_exception(), {});
  }
  for (const auto& id : options.ids)
    out << "Installing " << id << " into " << models.string() << " (" << bytes(left[id]) << " to fetch)" << std::endl;

  std::map<std::string, PackLine> lines;
  // The pack being worked on: packs install in the order given, so before
  // any report it is the first, and after one ends the next.
  std::string current = options.ids.front();
  auto stream = store.download(options.ids);
  std::exception_ptr failure;
  try {
    // An empty event ends the loop, both when the download is done and when a stop was requested;
    // the check on `stop` further down tells the two apart.
    while (auto event = stream.receive(stop)) {
      current = event->id;
      auto& line = lines[event->id];
      const auto now = Clock::now();
      // Waiting can be reported many times; the flag is set on the first report, so the sentence
      // is printed once per pack.
      if (event->waiting) {
        if (!std::exchange(line.toldWaiting, true))
          out << event->id << ": another install into " << models.string() << " is running; waiting for it to end"
              << std::endl;
        continue;
      }
      if (event->finished()) {
        out << event->id << ": installed" << std::endl;
        // With packs a and b, a failure after a is installed but before b's first report is
        // thereby blamed on b.
        const auto at = std::find(options.ids.begin(), options.ids.end(), event->id);
        if (at != options.ids.end() && at + 1 != options.ids.end()) current = *(at + 1);
        continue;
      }
      const bool building = event->building.has_value();
      // NaN while unknown: g++ 12 took an optional here for one read unset.
      constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
      double secondsLeft = unknown;
      std::string text;
      if (building) {
        line.building.add(now, *event->building);
        // The remaining work must be in the unit given to add: here a fraction, below a number of
        // bytes.
        secondsLeft = line.building.secondsLeft(1.0 - *event->building).value_or(unknown);
        text = "building " + percent(*event->building);
      } else {
        line.fetching.add(now, static_cast<double>(event->received));
        secondsLeft = line.fetching.secondsLeft(static_cast<double>(event->total - event->received)).value_or(unknown);
        // A total of zero counts as complete and shows 100 %, which avoids a division by zero.
        text = "fetching " + percent(event->total > 0 ? static_cast<double>(event->received) / event->total : 1.0) +
               " (" + bytes(event->received) + " of " + bytes(event->total) + ")";
      }
      // A line a second, one whenever the work changes, and one for a step
      // of five points or more: a converter that reports seldom is shown
      // at once, as nothing may follow for minutes.
      const double fraction = building ? *event->building
                                       : (event->total > 0 ? static_cast<double>(event->received) / event->total : 1.0);
      // Compared with the last printed fraction: after a line at 40 %, a report of 43 % within the
      // same second is skipped, while 46 % is printed at once.
      const bool changed = building != line.wasBuilding || std::abs(fraction - line.printedFraction) >= 0.05 ||
                           event->activity != line.activity;
      // Stored only after the comparison above; the other way round, a switch from fetching to
      // building would never be noticed.
      line.wasBuilding = building;
      line.activity = event->activity;
      // While the bytes do not move, what the store is doing instead.
      if (event->activity != DownloadProgress::Activity::transferring) {
        // Replaces the percentage text, and the time left is dropped because an estimate from
        // moving bytes does not apply here.
        text = downloadActivityText(event->activity).toLower().toStdString();
        secondsLeft = unknown;
      }
      if (!changed && line.printed && now - *line.printed < 1s) continue;
      line.printed = now;
      // Updated only when a line is printed, so small steps add up until they reach five points.
      line.printedFraction = fraction;
      if (!std::isnan(secondsLeft)) text += ", " + timeLeftText(secondsLeft).toLower().toStdString();
      // endl flushes each line, so progress shows at once even when the output goes to a pipe or a
      // file.
      out << event->id << ": " << text << std::endl;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before the stop, so an exception decides the message and exit code even when a stop was
  // requested too.
  if (failure) return fail(failure, current);
  if (stop.stop_requested()) {
    // The download was cancelled with the stream; it ends before we do.
    while (store.runningDownloads() > 0) std::this_thread::sleep_for(20ms);
    err << "tirlow: stopped; nothing is left half installed, and the next run goes on from what was fetched\n";
    return stopped;
  }
  // A stream that ended without an error is not taken as proof: each requested pack must have its
  // folder in place before success is returned.
  for (const auto& id : options.ids) {
    if (!store.installedFolder(id)) {
      err << "tirlow: " << id << " is not installed\n";
      return failed;
    }
  }
  return installed;
}

int PackInstallCommand::main(const std::vector<std::string>& arguments) {
  std::string error;
  const auto options = parse(arguments, error);
  if (!error.empty()) {
    std::cerr << "tirlow: " << error << "\n" << usageText() << "\n";
    return usage;
  }
  const auto models = options.models.value_or(defaultModelsFolder());
  // The free-space function holds its own copy of the folder, as the store takes the function over
  // and may call it later.
  auto store = makeModelStore(AppConfig::current(), models, [models] { return volumeFreeSpace(models); },
                              options.keepSources);
  return main(options, *store);
}

int PackInstallCommand::main(const Options& options, ModelStore& store) {
  // SIGINT and SIGTERM stop the install as a cancel does, whichever thread
  // they reach.
  std::stop_source stop;
  // Has to outlive the listing or install below, so that signals are turned into stop requests for
  // as long as the work runs.
  platform::StopSignals signals(stop);
  // Done before either command, so staging is swept before a new download begins.
  store.sweepStaging();
  return options.list ? list(store, std::cout, std::cerr) : run(options, store, std::cout, std::cerr, stop.get_token());
}

}  // namespace tirlow
