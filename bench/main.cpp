#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>

int runStartChild(int argc, char** argv);
int writeVcardFiles(const QString& folder, int cards);
int runVcardFloor(int argc, char** argv);
int runSyncChild(int argc, char** argv);

// The window benchmarks need widgets; they run on the offscreen platform unless another
// one is asked for (a desktop with a tray, for the start cases).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--start-child") == 0)
        return runStartChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--sync-child") == 0)
        return runSyncChild(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--floor-import") == 0 ||
                     std::strcmp(argv[1], "--floor-import-kept") == 0 ||
                     std::strcmp(argv[1], "--floor-export") == 0))
        return runVcardFloor(argc, argv);
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--write-vcard-files") == 0)
        return writeVcardFiles(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
