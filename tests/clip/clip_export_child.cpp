// One clip editor in a process of its own, for the tests of editors that run at once: loads
// `input`, creates `<output>.ready`, waits for the file `go`, exports the whole of `input` to
// `output` and prints its working folder and the last box. Exits 0 when the export said it was
// complete.
//   clip_export_child <input> <output> <go>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "clip/logic/ClipEditor.h"
#include "tests/clip/FakeClipView.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    using namespace velmora;
    if (argc != 4) return 2;
    const std::string input = argv[1], output = argv[2], go = argv[3];
    test::FakeClipView view;
    test::RecordingDialogs dialogs;
    test::EventQueue events;
    ClipEditor editor(view, dialogs, events.Poster());
    editor.PrepareWorkDir();
    editor.LoadFile(input);
    if (!test::Settle(events, editor) || editor.InFile().empty()) return 3;
    std::ofstream(output + ".ready").close();
    // Both editors export together once the test has seen both ready.
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    view.output = output;
    editor.BtnExportClick();
    if (!test::Settle(events, editor) || dialogs.boxes.empty()) return 4;
    std::cout << editor.WorkDir() << "\n" << dialogs.boxes.back().text << std::flush;
    return dialogs.boxes.back().text == "Export complete!\r\n" + output ? 0 : 1;
}
