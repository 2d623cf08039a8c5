// A BMP file for the logo tests: the 54-byte header with the size and bits per pixel, then dataBytes
// bytes of pixels, written into the test's private folder.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "private_temp_folder.h"

inline std::string WriteBmp(const std::string& name, int width, int height, int bits, std::size_t dataBytes) {
    std::vector<unsigned char> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    b[10] = 54;
    b[18] = static_cast<unsigned char>(width & 0xFF);
    b[19] = static_cast<unsigned char>(width >> 8);
    b[22] = static_cast<unsigned char>(height & 0xFF);
    b[23] = static_cast<unsigned char>(height >> 8);
    b[28] = static_cast<unsigned char>(bits);
    b.resize(54 + dataBytes, 0x5A);
    const std::string path = TestTempFolder() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
    return path;
}
