#pragma once
// Still frames: JPEG files decoded with libjpeg into plain RGB pixels.

#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // width * 3 bytes a row, top row first
};

// The picture in a JPEG file; nothing when the file cannot be read or is not a valid JPEG.
std::optional<Image> DecodeJpegFile(const std::string& path);

}  // namespace velmora
