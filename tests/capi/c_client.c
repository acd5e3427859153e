/* A C program's use of the C interface: connect, ask the server's time, open
 * the event connection, subscribe to point values and wait for a push. */
#define _POSIX_C_SOURCE 200809L

#include <stdatomic.h>
#include <time.h>

#include "rdbC.h"

static atomic_int g_calls;
static atomic_int g_good;

static void onPoints(stPointRealData* datas, int count)
{
    int good = count == 2 && datas[0].type == 0 && datas[0].id == 7 && datas[0].intVal == -2 &&
               datas[0].val < -2.49 && datas[0].val > -2.51 && datas[1].id == 8 && datas[1].intVal == 2;
    atomic_store(&g_good, good);
    atomic_fetch_add(&g_calls, 1);
}

/* 0 when a push of the expected two records arrived; otherwise the number of
 * the step that failed. */
int run_c_client(int rdbPort, int evtPort)
{
    struct timespec pause = {0, 10 * 1000 * 1000};
    int result = 0;
    int i;
    int h = rdbConnect("127.0.0.1", rdbPort);
    if (h <= 0) {
        return 1;
    }
    if (rdbSystemTime(h) != 1234) {
        result = 2;
    } else if (evtConnect(h, evtPort) != 1) {
        result = 3;
    } else if (subscribePointRealData(h, onPoints) != 1) {
        result = 4;
    } else {
        for (i = 0; i < 1000 && atomic_load(&g_calls) == 0; ++i) {
            nanosleep(&pause, 0);
        }
        if (atomic_load(&g_calls) == 0) {
            result = 5;
        } else if (!atomic_load(&g_good)) {
            result = 6;
        }
    }
    rdbClose(h);
    if (result == 0 && rdbSystemTime(h) != 0) {
        result = 7;
    }
    return result;
}
