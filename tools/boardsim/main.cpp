// boardsim: start and stop the simulated board, and look into it. One parser for every command: an
// unknown argument or a missing value is refused with one line and exit status 2, before anything runs.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>

#include "board_clock.h"
#include "board_dir.h"
#include "commands.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 2;

// A validator returns the message of its refusal, and an empty string accepts the word. The empty
// second argument adds nothing to the option's help.
const CLI::Validator kDirectory(
    [](std::string& value) { return value.empty() ? std::string("needs a directory, not an empty word") : ""; }, "");

const CLI::Validator kNotEmpty([](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; },
                               "");

// A word of a log line: an interface's name, as the kernel limits it.
const CLI::Validator kInterfaceName(
    [](std::string& value) {
      // 15 is the kernel's 16-byte name field less its closing zero.
      const bool fits = !value.empty() && value.size() <= 15 && value.find_first_of(" \t\n\r()#") == std::string::npos;
      return fits ? std::string() : std::string("must be 1 to 15 characters without blanks, parentheses or #");
    },
    "");

// What the parser fills; the chosen command's routine reads it.
struct Parsed {
  std::optional<std::string> dir;
  BoardOptions board;
  std::string clock = "real";
  // Optional, so that an explicit --clock-start 0 differs from none given and is still refused on
  // the real clock.
  std::optional<std::uint64_t> clockStart;
  bool follow = false;
  bool once = false;
  bool quiet = false;
  DumpOptions dump;
  // In tenths of a percent; 0 stays when --sample-point was not given, as the option cannot yield
  // less than 125.
  std::uint32_t samplePointPermille = 0;  // peer
  DeviceFileOptions device;
  SendOptions send;
  ReplayOptions replay;
  SocketcandOptions socketcand;
  FaultOptions fault;
  std::chrono::milliseconds busloadInterval{1000};
  PanelOptions panel;
  std::string regVerb;
  std::string regKey;  // or the file of import
  // Optional, because an empty value name is still a name to hand on, unlike an absent one.
  std::optional<std::string> regValue;
  std::string regType;
  std::vector<std::string> regData;
  // Set by the chosen command's callback during parsing and called by main once the whole line is
  // accepted.
  std::function<int()> run;
};

// --sample-point PERCENT of a station given only its bit rate: its default timing moved to the quantum
// nearest the sample point, which must leave a quantum for each phase segment.
void addSamplePoint(CLI::App& command, std::uint32_t& permille) {
  // The percentage is stored in tenths and rounded: 87.5 becomes 875, and 93.75 becomes 938, as
  // lround takes halves away from zero. The lambda keeps a reference to permille, which must
  // therefore outlive the parse.
  command
      .add_option_function<double>(
          "--sample-point",
          [&permille](double percent) { permille = static_cast<std::uint32_t>(std::lround(percent * 10)); },
          "where the station samples its bits, in percent of the bit, 12.5 to 93.75 (default 87.5)")
      ->type_name("PERCENT")
      ->check(CLI::Range(12.5, 93.75).description(""));
}

// Adds a top-level command. Its callback only stores run, so that nothing starts while the rest of
// the line may still be refused.
CLI::App* command(CLI::App& app, Parsed& parsed, const std::string& name, const std::string& summary,
                  std::function<int()> run) {
  CLI::App* sub = app.add_subcommand(name, summary);
  sub->add_option("--dir", parsed.dir, "the board's directory")->type_name("DIR")->check(kDirectory);
  sub->callback([&parsed, run] { parsed.run = run; });
  return sub;
}

// Adds a verb under reg. The callback of reg itself stores the routine and this one stores only
// the verb; the order of the two does not matter, as the routine reads regVerb after parsing.
void addRegVerb(CLI::App& reg, Parsed& parsed, const std::string& verb, const std::string& summary,
                const std::function<void(CLI::App&)>& operands) {
  CLI::App* sub = reg.add_subcommand(verb, summary);
  sub->fallthrough();  // --dir may also come after the verb
  operands(*sub);
  // verb is captured by copy, since the string it refers to is gone when the parser calls back.
  sub->callback([&parsed, verb] { parsed.regVerb = verb; });
}

// The bit rate of a command's station on the CAN bus, as the station server takes it.
void addBitrate(CLI::App& sub, std::uint32_t& bitrate, const std::string& whose) {
  // The empty description keeps the check from adding its own range to the help, which already
  // gives it. The limits stand in both places and must change together.
  sub.add_option("--bitrate", bitrate, whose + " bit rate, 1000 to 10000000 (default 500000)")
      ->type_name("BIT/S")
      ->check(CLI::Range(1000u, 10000000u).description(""));
}

// Fills app with options that write straight into parsed, and with lambdas that read it later.
// parsed must therefore stay where it is until main has called run; the lambdas that outlive this
// function refer to none of its locals.
void buildParser(CLI::App& app, Parsed& parsed) {
  // Exactly one command is needed, which is what guarantees main a run to call.
  app.require_subcommand(1);
  app.footer(
      "The board lives in --dir DIR, else $BOARDSIM_DIR, else a directory of your own under $XDG_RUNTIME_DIR or "
      "/tmp.\nboardsim COMMAND --help shows a command's options.");

  // A start time means nothing to the host's clock: refused as the parser refuses, with exit 2.
  const auto withBoardOptions = [&parsed](const char* name, int (*run)(const BoardOptions&)) {
    // The check involves two options that may come in either order, so it waits until both are
    // parsed. name and run are copied, as the parameters are gone when this lambda is called.
    return [&parsed, name, run] {
      parsed.board.virtualClock = parsed.clock == "virtual";
      if (parsed.clockStart && !parsed.board.virtualClock) {
        std::fprintf(stderr, "boardsim %s: --clock-start needs --clock virtual\n", name);
        return kUsageError;
      }
      parsed.board.clockStart = parsed.clockStart.value_or(0);
      return run(parsed.board);
    };
  };
  CLI::App* start =
      command(app, parsed, "start", "start a board in the background", withBoardOptions("start", startCommand));
  CLI::App* serve = command(app, parsed, "serve", "run a board in the foreground (what start runs)",
                            withBoardOptions("serve", serveCommand));
  // start and serve write to the same fields, which works because a line can choose only one of
  // them.
  for (CLI::App* board : {start, serve}) {
    board->add_flag("--unpaced", parsed.board.unpaced, "frames take no bus time");
    board
        ->add_option("--bus-length", parsed.board.busLengthMetres,
                     "the CAN cable in metres, 0 to 100000 (default 1; the signal takes 5 ns a metre)")
        ->type_name("METRES")
        ->check(CLI::Range(0.0, 100000.0).description(""));
    board
        ->add_option("--loop-delay", parsed.board.loopDelayNs,
                     "each station's transceiver loop delay in ns, 0 to 100000 (default 150)")
        ->type_name("NS")
        ->check(CLI::Range(0u, 100000u).description(""));
    board->add_option("--drivers", parsed.board.drivers, "the folder the board loads its drivers from")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    board->add_option("--clock", parsed.clock, "real (the default), or virtual: time moves only when every part waits")
        ->check(CLI::IsMember({"real", "virtual"}));
    // The help and the check take the limit from the same constant, so they cannot disagree.
    board
        ->add_option("--clock-start", parsed.clockStart,
                     "the virtual clock's first time in ms (what GetTickCount shows), up to " +
                         std::to_string(ce::clock::kLatestStartMs))
        ->type_name("MS")
        ->check(CLI::Range(std::uint64_t{0}, ce::clock::kLatestStartMs));
  }
  command(app, parsed, "stop", "stop the board", [] { return stopCommand(); });
  command(app, parsed, "status", "show the board's drivers, processes, CAN bus, backlight and USB client",
          [] { return statusCommand(); });
  // The flag is read when the command runs, not here: at this point it still has its default.
  CLI::App* log = command(app, parsed, "log", "show the debug channel", [&] { return logCommand(parsed.follow); });
  log->add_flag("-f,--follow", parsed.follow, "keep showing what is added");

  // Flattens what the verbs filled into one list in the order KEY, VALUE, TYPE, DATA: reg set K V
  // dword 5 gives K, V, dword, 5, and export without KEY gives an empty list. Fields another verb
  // would use are still empty and drop out.
  CLI::App* reg = command(app, parsed, "reg", "the board's registry", [&] {
    Arguments operands;
    if (!parsed.regKey.empty()) operands.push_back(parsed.regKey);
    // Tested for presence and not for emptiness, so that an empty value name keeps its place in
    // the list.
    if (parsed.regValue) operands.push_back(*parsed.regValue);
    if (!parsed.regType.empty()) operands.push_back(parsed.regType);
    operands.insert(operands.end(), parsed.regData.begin(), parsed.regData.end());
    return regCommand(parsed.regVerb, operands);
  });
  reg->require_subcommand(1);
  reg->footer("KEY is written with its root, as in .reg files: HKEY_CURRENT_USER\\ControlPanel\\BackLight");
  // The file goes into regKey and so becomes the first operand, as a key does for the other verbs.
  addRegVerb(*reg, parsed, "import", "apply a .reg file", [&](CLI::App& verb) {
    verb.add_option("FILE", parsed.regKey, "the .reg file")->required()->type_name("")->check(kNotEmpty);
  });
  // The one verb whose KEY may be missing; it has no check, and an empty word counts as no key.
  addRegVerb(*reg, parsed, "export", "print keys as a .reg file, all without KEY",
             [&](CLI::App& verb) { verb.add_option("KEY", parsed.regKey, "the key, with its subkeys"); });
  addRegVerb(*reg, parsed, "query", "print a key's values, or one value", [&](CLI::App& verb) {
    verb.add_option("KEY", parsed.regKey)->required()->type_name("")->check(kNotEmpty);
    verb.add_option("VALUE", parsed.regValue, "one value's name");
  });
  addRegVerb(*reg, parsed, "set", "set a value: KEY VALUE (dword|sz|multi_sz|binary) DATA...", [&](CLI::App& verb) {
    verb.add_option("KEY", parsed.regKey)->required()->type_name("")->check(kNotEmpty);
    verb.add_option("VALUE", parsed.regValue, "the value's name")->required();
    verb.add_option("TYPE", parsed.regType)->required()->check(CLI::IsMember({"dword", "sz", "multi_sz", "binary"}));
    // A list of words takes what is left of the line, so DATA has to be the last operand.
    verb.add_option("DATA", parsed.regData, "one word, or for multi_sz one per string")->required();
  });
  addRegVerb(*reg, parsed, "delete", "delete a key, or one value", [&](CLI::App& verb) {
    verb.add_option("KEY", parsed.regKey)->required()->type_name("")->check(kNotEmpty);
    verb.add_option("VALUE", parsed.regValue, "one value's name");
  });

  CLI::App* peer = command(app, parsed, "peer", "the PC peer on the CAN bus, until Ctrl-C",
                           [&] { return peerCommand(parsed.once, parsed.quiet, parsed.samplePointPermille); });
  peer->add_flag("--once", parsed.once, "end after one test");
  peer->add_flag("--quiet", parsed.quiet, "print only the results");
  addSamplePoint(*peer, parsed.samplePointPermille);
  CLI::App* dump = command(app, parsed, "dump", "print the frames on the CAN bus, in the candump log format",
                           [&] { return dumpCommand(parsed.dump); });
  dump->footer(
      "FILTERS as candump takes them, in hex, comma-separated; a frame is shown when any passes:\n"
      "  ID:MASK   its identifier agrees with ID in the bits of MASK (an ID of 8 digits is an extended one)\n"
      "  ID~MASK   it differs there\n"
      "  #ERRMASK  error frames of these classes\n"
      "  j         every ID filter must pass\n"
      "MASK may name the extended (80000000) and remote (40000000) bits. Without FILTERS every frame is shown.");
  dump->add_option("FILTERS", parsed.dump.filters, "which frames to show: 123:7FF,18DA00F1:1FFFFF00");
  dump->add_option("--channel", parsed.dump.channel, "the interface the log lines name (default can0)")
      ->type_name("NAME")
      ->check(kInterfaceName);
  dump->add_flag("--no-errors", parsed.dump.noErrors,
                 "leave out the error frames (SocketCAN's layout, 20000000 in the id)");
  dump->add_option("--pcap", parsed.dump.pcap, "also write a capture for Wireshark")
      ->type_name("FILE")
      ->check(kNotEmpty);
  CLI::App* send = command(app, parsed, "send", "send frames on the CAN bus", [&] { return sendCommand(parsed.send); });
  send->add_option("FRAME", parsed.send.frame, "ID#DATA in hex (123#11223344, 1ABCDEF0#), ID#R or ID#R<length>")
      ->required()
      ->check(kNotEmpty);
  send->add_option("--count", parsed.send.count, "how many times, 1 to 1000000 (default 1)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1000000u).description(""));
  send->add_option("--gap", parsed.send.gap, "milliseconds between frames, up to 3600000 (default 0)")
      ->type_name("MS")
      ->check(CLI::Range(0, 3600000).description(""));
  // send, replay and socketcand take both of these; peer takes the sample point alone.
  addBitrate(*send, parsed.send.bitrate, "the station's");
  addSamplePoint(*send, parsed.send.samplePointPermille);

  CLI::App* replay = command(app, parsed, "replay", "play a candump log onto the CAN bus, with its recorded timing",
                             [&] { return replayCommand(parsed.replay); });
  replay->add_option("FILE", parsed.replay.file, "the log, as boardsim dump or candump -l writes it")
      ->required()
      ->check(CLI::ExistingFile);
  replay->add_option("--gap", parsed.replay.gap, "milliseconds between frames in place of the log's, up to 3600000")
      ->type_name("MS")
      ->check(CLI::Range(0, 3600000).description(""));
  replay->add_option("--loop", parsed.replay.loops, "play it N times, 1 to 1000000 (default 1)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1000000u).description(""));
  addBitrate(*replay, parsed.replay.bitrate, "the station's");
  addSamplePoint(*replay, parsed.replay.samplePointPermille);

  // At least 1 ms: an interval of 0 would span no board time to measure a load over.
  command(app, parsed, "busload", "the CAN bus's load, a line per interval until Ctrl-C",
          [&] { return busloadCommand(parsed.busloadInterval); })
      ->add_option("--interval", parsed.busloadInterval, "milliseconds of board time, 1 to 3600000 (default 1000)")
      ->type_name("MS")
      ->check(CLI::Range(1, 3600000).description(""));

  // Works as reg does: fault stores the routine, and its verbs fill the shared parsed.fault and
  // name themselves in verb.
  CLI::App* fault = command(app, parsed, "fault", "faults on the CAN bus, deterministic on a virtual clock",
                            [&] { return faultCommand(parsed.fault); });
  fault->require_subcommand(1);
  fault->footer("STATION as boardsim status names it: talven (the board's controller), peer, or pid:N.");
  // Returns the verb's subcommand so that the caller can add its operands; list and clear take
  // none and drop the result.
  const auto faultVerb = [&](const std::string& verb, const std::string& summary) {
    CLI::App* sub = fault->add_subcommand(verb, summary);
    sub->fallthrough();  // --dir may also come after the verb
    sub->callback([&parsed, verb] { parsed.fault.verb = verb; });
    return sub;
  };
  for (const char* verb : {"unplug", "plug"}) {
    // Comparing the pointer itself with a literal would compare addresses, hence the std::string.
    faultVerb(verb, std::string(verb) == "unplug"
                        ? "the station leaves the wire: it neither sends, acknowledges nor hears"
                        : "the station is back on the wire")
        ->add_option("STATION", parsed.fault.station)
        ->required()
        ->check(kNotEmpty);
  }
  CLI::App* corrupt =
      faultVerb("corrupt", "flip a bit of the frames a station transmits (any station without --station)");
  corrupt->add_option("--station", parsed.fault.station, "the transmitter")->type_name("STATION")->check(kNotEmpty);
  // The upper limit is the largest 32-bit unsigned number; --next and --every share this check.
  const auto count = CLI::Range(1u, 4294967295u).description("");
  CLI::Option* next =
      corrupt->add_option("--next", parsed.fault.next, "the next N frames")->type_name("N")->check(count);
  CLI::Option* every =
      corrupt->add_option("--every", parsed.fault.every, "every Nth frame")->type_name("N")->check(count);
  // One exclusion covers both orders: a line with --next and --every is refused whichever comes
  // first. A line with neither passes the parser.
  next->excludes(every);
  corrupt
      ->add_option("--bit", parsed.fault.bit,
                   "the bit from SOF, stuff bits not counted, after the arbitration field and before the CRC's last "
                   "6 bits (default: the first after the control field)")
      ->type_name("K")
      ->check(CLI::Range(0u, 200u).description(""));
  faultVerb("dominant", "hold the bus dominant, as a shorted line")
      ->add_option("--for", parsed.fault.dominantMs, "milliseconds, 1 to 3600000")
      ->type_name("MS")
      ->required()
      ->check(CLI::Range(1u, 3600000u).description(""));
  CLI::App* drift = faultVerb("drift", "the station's oscillator runs PPM parts per million fast (negative: slow)");
  drift->add_option("STATION", parsed.fault.station)->required()->check(kNotEmpty);
  drift->add_option("PPM", parsed.fault.driftPpm, "-100000 to 100000, 0 for none")
      ->required()
      ->check(CLI::Range(-100000, 100000).description(""));
  faultVerb("list", "show the faults set");
  faultVerb("clear", "end every fault");

  CLI::App* socketcand =
      command(app, parsed, "socketcand", "serve the CAN bus to socketcand clients (python-can) on 127.0.0.1",
              [&] { return socketcandCommand(parsed.socketcand); });
  socketcand->add_option("--port", parsed.socketcand.port, "the TCP port, 0 for any free one (default 29536)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535).description(""));
  addBitrate(*socketcand, parsed.socketcand.bitrate, "the clients'");
  addSamplePoint(*socketcand, parsed.socketcand.samplePointPermille);

  CLI::App* panel = command(app, parsed, "panel", "a page of the board's control panel, on this terminal",
                            [&] { return panelCommand(parsed.panel); });
  panel->footer(
      "Keys: Tab, Shift+Tab, arrows, PgUp, PgDn, Home, End, Enter (OK), Esc or Ctrl-C (Cancel); the mouse drags a\n"
      "thumb and clicks a channel or a button. --keys plays the same without a terminal, each step in braces:\n"
      "  {Tab} {Shift+Tab} {Left} {Right} {Up} {Down} {PgUp} {PgDn} {Home} {End} {Enter} {Esc}, a count repeats\n"
      "  a key ({Right 3}); {Drag ID P} moves the thumb of trackbar ID to position P; {Click ID left|right}\n"
      "  clicks the channel beside the thumb; {Click OK|Cancel|Apply} clicks a button.\n"
      "It prints what the page's export returned when the sheet closes.");
  // A new page needs its word here and in appletNamed of panel_command.cpp: a word known only here
  // ends in panelCommand's refusal, one known only there never gets past the parser.
  panel->add_option("PAGE", parsed.panel.applet, "the page: backlight")
      ->required()
      ->check(CLI::IsMember({"backlight"}));
  // The script is parsed twice. Here its error text becomes the refusal, empty when all is well,
  // so {Right 0} ends with status 2; panelCommand parses it again and takes the steps without
  // looking at error, relying on this check.
  panel->add_option("--keys", parsed.panel.keys, "play these steps instead of reading the terminal")
      ->type_name("SCRIPT")
      ->check(CLI::Validator([](std::string& script) { return checkKeyScript(script); }, ""));

  // read and write share parsed.device; --count and --hex are offered only by read, FILE and
  // --verify only by write.
  CLI::App* read = command(app, parsed, "read", "read a device file", [&] { return readCommand(parsed.device); });
  read->add_option("DEVICE", parsed.device.device, "as EEP1:")->required()->type_name("")->check(kNotEmpty);
  read->add_option("--offset", parsed.device.offset, "where to start (default 0)")->type_name("N");
  read->add_option("--count", parsed.device.count, "how many bytes (default: to the end)")->type_name("N");
  read->add_flag("--hex", parsed.device.hex, "show the bytes in hex, with their offsets");
  CLI::App* write = command(app, parsed, "write", "write a device file", [&] { return writeCommand(parsed.device); });
  write->footer(
      "EEP1: has one file position for all its handles, and every open or close moves it back to 0: a program that\n"
      "opens EEP1: while this one writes can move this write elsewhere, and both succeed. --verify checks where\n"
      "the write ended and reads the bytes back, and fails when either is not as written. Writers that seek at\n"
      "once can still overwrite each other after that: write one at a time.");
  write->add_option("DEVICE", parsed.device.device, "as EEP1:")->required()->type_name("")->check(kNotEmpty);
  write->add_option("FILE", parsed.device.file, "the data (default: standard input)")->check(kNotEmpty);
  write->add_option("--offset", parsed.device.offset, "where to start (default 0)")->type_name("N");
  write->add_flag("--verify", parsed.device.verify, "read the bytes back and fail when they differ");
}

// The deepest command the words named, for the message: "boardsim reg set".
std::string commandPath(const CLI::App& app) {
  std::string path = "boardsim";
  const CLI::App* at = &app;
  while (at) {
    // Called without a filter, get_subcommands gives the ones found on the command line, not all
    // that exist; the walk ends at the first level with none, so a line without a command yields
    // boardsim alone.
    const auto chosen = at->get_subcommands();
    at = chosen.empty() ? nullptr : chosen.front();
    if (at) path += " " + at->get_name();
  }
  return path;
}

}  // namespace

// The order matters: the parser must be built before the first word can be looked up in it, the
// line must be accepted before anything runs, and the board's directory must be set before the
// command's routine uses it.
int main(int argc, char** argv) {
  CLI::App app("boardsim: start and stop the simulated board, and look into it", "boardsim");
  Parsed parsed;
  buildParser(app, parsed);
  // A mistyped command word is named as such, not as a missing one.
  if (argc > 1 && argv[1][0] != '-' &&
      app.get_subcommands([&](CLI::App* sub) { return sub->get_name() == argv[1]; }).empty()) {
    // The check covers only a first word without a leading dash; options in front, such as --help,
    // are left to the parser.
    std::cerr << "boardsim: unknown command '" << argv[1] << "' (boardsim --help lists them)\n";
    return kUsageError;
  }
  try {
    // CallForHelp derives from ParseError, so its handler has to stand first; otherwise --help
    // would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    const std::string path = commandPath(app);
    std::cerr << path << ": " << error.what() << " (" << path << " --help shows how)\n";
    return kUsageError;
  }
  // Messages give the board's directory as an absolute path, wherever it was named.
  ce::setBoardDirectory(fs::absolute(parsed.dir ? fs::path(*parsed.dir) : ce::boardDirectory()));
  // run cannot be empty here: a parse without an error means that one command was chosen and its
  // callback stored its routine. The routine's result becomes the exit status.
  return parsed.run();
}
