// The terminal on an RS-232 port: COMn (the platform's port n), used exclusively, with its line set
// from a settings list in the syntax of a Windows mode string.
#pragma once

#include <string>

#include "platform/serial.h"
#include "termlib/pos_object.h"

namespace junomat {

// The line a settings list asks for, applied over the given one: baud, parity (n e o m s), data
// (5-8), stop (1 or 2), xon, odsr, octs, idsr, to (on or off), dtr (on off hs), rts (on off hs tg);
// names and values in any case, "name=value" separated by blanks. False for anything else.
bool ParseSerialSettings(const std::string& settings, dl::platform::SerialLine& line);

class CSerialPortEndpoint final : public CPosObject {
public:
    static constexpr std::size_t kReadChunk = 1024;
    static constexpr int kInterfaceType = 256;

    // portName "COM1" to "COM99" as written; opens the port and starts the reader.
    CSerialPortEndpoint(const std::string& portName, const std::string& settings, unsigned timeoutMs, bool log,
                        ThreadMessageQueue* queue);
    ~CSerialPortEndpoint() override;

    int GetInterfaceType() const override { return kInterfaceType; }

protected:
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override;
    void Write(const std::uint8_t* data, std::size_t size) override;

private:
    dl::platform::SerialPort m_port;
    std::vector<std::uint8_t> m_chunk;
};

}  // namespace junomat
