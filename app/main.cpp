// Velmora: converts HLS playlists and MPEG-TS files to MP4.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <iostream>

#include "app/Umain.h"
#include "app/cli/CommandLine.h"
#include "app/cli/QtPlatform.h"
#include "app/uHeaders.h"
#include "app/uTracks.h"
#include "console/Console.h"
#include "core/Text.h"
#include "core/Version.h"
#include "platform/paths.h"
#include "player/uVLCPlayer.h"
#include "ui/QtDialogs.h"
#include "ui/Style.h"

int main(int argc, char* argv[]) {
    // Help, version and the jobs without a window are answered before Qt starts, so they need
    // no display.
    const velmora::CommandLine command = velmora::ParseCommandLine({argv + 1, argv + argc});
    switch (command.action) {
        case velmora::CommandLine::Action::PrintHelp:
            std::cout << velmora::HelpText() << std::flush;
            return std::cout ? 0 : 1;
        case velmora::CommandLine::Action::PrintVersion:
            std::cout << velmora::VersionText(velmora::FileVersionText()) << std::flush;
            return std::cout ? 0 : 1;
        case velmora::CommandLine::Action::Fail:
            std::cerr << command.error;
            return 2;
        case velmora::CommandLine::Action::RunJob:
            // A job without a window: no Qt application at all, so no display is needed.
            return velmora::console::RunJob(command);
        case velmora::CommandLine::Action::Start:
            break;
    }

    // Under Wayland the program runs through XWayland, unless the user chose a platform.
    const std::string platform = velmora::ChooseQtPlatform(
        {velmora::platform::GetEnv("QT_QPA_PLATFORM"), velmora::platform::GetEnv("WAYLAND_DISPLAY"),
         velmora::platform::GetEnv("XDG_SESSION_TYPE"), velmora::platform::GetEnv("DISPLAY")});
    if (!platform.empty()) velmora::platform::SetEnv("QT_QPA_PLATFORM", platform);

    // Before QApplication starts any thread: the environment is settled here, once.
    velmora::SetVlcPluginPath();

    // Qt sees only the program name, so that an input such as "-style" stays an input.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    app.setApplicationName("Velmora");
    app.setDesktopFileName("velmora");
    velmora::ApplySkyStyle(app);

    velmora::QtDialogs dialogs;
    velmora::TForm2 form(dialogs);
    dialogs.SetParent(&form);
    form.FormHeaders->SetRequests(command.requests);
    // The tracks of the options are those of the address given with them.
    form.FormTracks->SetRequest({velmora::Trim(command.input), command.tracks});
    form.show();
    form.EndOnSignals();
    // As if typed: the input box's change handler sets the Convert caption and the status.
    if (!command.input.empty()) form.EdtInput->setText(QString::fromStdString(command.input));
    // --clip: the clip editor opens over the main window once the event loop runs.
    if (command.openClip)
        QTimer::singleShot(0, &form, [&form, clip = command.clip] { form.OpenClipEditor(clip); });
    return app.exec();
}
