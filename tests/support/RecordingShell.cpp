/*
 * Creates a recording desktop or tray and hands the same object to the shell, so the test's
 * pointer sees the program's calls.
 */
#include "support/RecordingDesktop.h"
#include "support/RecordingTrayHost.h"

namespace testing {

std::shared_ptr<RecordingDesktop> RecordingDesktop::install() {
    auto desktop = std::make_shared<RecordingDesktop>();
    shell::setDesktop(desktop);
    return desktop;
}

std::shared_ptr<RecordingTrayHost> RecordingTrayHost::install() {
    auto host = std::make_shared<RecordingTrayHost>();
    shell::setTrayHost(host);
    return host;
}

}  // namespace testing
