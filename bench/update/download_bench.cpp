// Downloads and checks a 200 MB archive from the loopback HTTPS vendor server, alternately
// through DownloadFile (the digest is computed while the bytes arrive) and through
// "curl -s -o" followed by "sha256sum", and prints the medians and their ratio.
//
//   update_download_bench [megabytes] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/Timing.h"
#include "platform/process.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VendorServer.h"
#include "update/uUpdater.h"

namespace fs = std::filesystem;
using namespace velmora;

using bench::Fail;
using bench::Median;
using bench::Seconds;

int main(int argc, char** argv) {
    // Both arguments are optional and read in order: "update_download_bench 50 3" times a 50 MB
    // archive three times each way.
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    // A megabyte is 1048576 bytes here, so the default of 200 gives 209715200 bytes, the size
    // DownloadFile is told to expect.
    const std::size_t size = megabytes * 1048576;

    test::TempFolder site("bench-site");
    test::TempFolder out("bench-out");
    std::string archive(size, '\0');
    // The fixed seed makes the same archive on every run, so results can be compared between
    // builds.
    std::mt19937_64 random(1);
    // Only whole 8-byte words are written; the size is a multiple of 1048576, so no tail stays
    // zero.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word = random();
        std::copy_n(reinterpret_cast<const char*>(&word), 8, &archive[i]);
    }
    fs::create_directories(site.Path() / "update/components");
    test::WriteFile(site.Path() / "update/components/big.zip", archive);
    const std::string digest = test::Sha256Hex(archive);
    // clear() alone keeps the buffer, so shrink_to_fit() asks for its memory back before the
    // timing starts; the digest is already taken.
    archive.clear();
    archive.shrink_to_fit();

    test::VendorServer server(site.Path());
    const std::string url = server.Origin() + "/update/components/big.zip";
    const http::ClientOptions options{server.CaFile(), 15000, 900000};
    const std::string ours = out / "ours.zip";
    const std::string theirs = out / "theirs.zip";
    const std::string sums = out / "sums.txt";

    auto downloadFile = [&] {
        Result<void> done =
            DownloadFile({url, ours, digest, static_cast<std::int64_t>(size)}, options);
        if (!done) Fail("DownloadFile: " + done.Error());
    };
    auto curlThenSum = [&] {
        if (platform::RunChild(
                {{"curl", "-s", "--cacert", server.CaFile(), "-o", theirs, url}, {}, {}, -1}) != 0)
            Fail("curl");
        // sha256sum prints the 64 hex digits first and the file name after them, so only the first
        // 64 characters are compared.
        if (platform::RunChild({{"sha256sum", theirs}, {}, sums, -1}) != 0 ||
            test::ReadFile(sums).compare(0, 64, digest) != 0)
            Fail("sha256sum");
    };

    downloadFile();  // warm the page cache and the server once each way
    curlThenSum();
    std::vector<double> oursTimes, theirTimes;
    for (int i = 0; i < runs; ++i) {
        // The two ways take turns, so that a slow spell of the machine weighs on both medians.
        oursTimes.push_back(Seconds(downloadFile));
        theirTimes.push_back(Seconds(curlThenSum));
    }
    double a = Median(oursTimes), b = Median(theirTimes);
    double mb = static_cast<double>(megabytes);
    std::printf("archive: %zu MB over HTTPS on 127.0.0.1, median of %d runs each\n", megabytes,
                runs);
    std::printf("DownloadFile (size and SHA-256 while streaming): %.2f s  %.0f MB/s\n", a, mb / a);
    std::printf("curl -s -o, then sha256sum:                      %.2f s  %.0f MB/s\n", b, mb / b);
    // Below 1.0 DownloadFile is the faster: 1.5 s against 2.0 s prints 0.75.
    std::printf("ratio DownloadFile / (curl + sha256sum): %.2f (goal: at most 1.0)\n", a / b);
    return 0;
}
