// TComm64's DTR line on pseudo-terminals that have modem lines: the tests' modem-line library
// (tests/wine/ModemLines.cpp) is preloaded, and answers for them as a cable's lines would.
#include "serial/Comm.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace orn7 {
namespace {

// The lines as the port's own driver reports them.
int Lines(int fd)
{
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// A value set while the port is closed is the line from the open on, as the sequence sets
// DTR before it opens the port; later changes are kept for the next open too.
TEST(CommModemLines, DtrToldBeforeTheOpenIsTheLineFromTheOpenOn)
{
    for (const bool dtr : {true, false}) {
        SCOPED_TRACE(dtr ? "DTR up" : "DTR down");
        int master = -1;
        int slave = -1;
        char name[128] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        ASSERT_NE(Lines(slave), -1) << "the modem-line library is not preloaded";
        {
            TComm64 comm;
            comm.DeviceName = name;
            comm.SetBaudRate(cbr9600);
            EXPECT_FALSE(comm.SetDTR(dtr));  // not open: nothing to set yet
            ASSERT_TRUE(comm.Open()) << comm.LastOpenError().SystemText;
            EXPECT_EQ(Lines(slave) & TIOCM_DTR, dtr ? TIOCM_DTR : 0);

            EXPECT_TRUE(comm.SetDTR(!dtr));
            EXPECT_EQ(Lines(slave) & TIOCM_DTR, dtr ? 0 : TIOCM_DTR);
            comm.Close();
            EXPECT_FALSE(comm.SetDTR(dtr));
            EXPECT_FALSE(comm.SetDTR(!dtr));
            ASSERT_TRUE(comm.Open());
            EXPECT_EQ(Lines(slave) & TIOCM_DTR, dtr ? 0 : TIOCM_DTR);
        }
        close(slave);
        close(master);
    }
}

}  // namespace
}  // namespace orn7
