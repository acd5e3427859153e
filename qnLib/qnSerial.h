// A numbered serial port: open with line settings, raw reads and writes
// (Linux: the POSIX terminal interface on "/dev/ttyS<port>", non-blocking).
#ifndef QNSERIAL_H
#define QNSERIAL_H

struct termios;

namespace qndb {

class CSerial {
public:
    CSerial();
    ~CSerial();  // closes an open port

    // Opens "/dev/ttyS<port>" and applies setPara. True when open (also when
    // a descriptor was already held: nothing is reopened or changed); false
    // when the device does not open or is not a terminal.
    // Baud: 1200, 2400, 4800, 9600, 19200, 38400, 115200; any other value
    // gives 9600. Data bits 5, 6, 7, else 8. Stop bits 2, else 1. Parity 1
    // odd, 2 even, else none. Mode 0 raw input and output; any other mode
    // keeps the port's input and output flags.
    bool open(int port, int baud, int dataBits, int stopBits, int parity, int mode);
    // Sets the line parameters of the open port; false without a descriptor
    // or when the terminal refuses the settings.
    bool setPara(int baud, int dataBits, int stopBits, int parity, int mode);
    // One write (read) of at most len bytes: the byte count, or -1 when the
    // port is not open, the arguments are bad or the call failed. With
    // nothing received recv returns -1 at once (the port does not block).
    int send(const char* buf, int len);
    int recv(char* buf, int len);
    bool isOpen() const { return m_open; }
    void close();

    // The settings setPara derives from the port's current ones: speed (in
    // and out), character size, stop bits, parity, raw flags for mode 0,
    // no local flags, VTIME 150 (15 s) and VMIN 0.
    static void makeSettings(termios& tio, int baud, int dataBits, int stopBits, int parity,
                             int mode);

private:
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    bool m_open;
    int* m_fd;  // the port's descriptor, -1 while closed
};

}  // namespace qndb

#endif  // QNSERIAL_H
