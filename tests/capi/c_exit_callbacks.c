/* C callbacks, compiled by the C compiler, that end their thread with
 * pthread_exit; each counts its call first. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdatomic.h>

#include "rdbC.h"

static atomic_int g_ends;

int c_exit_callback_calls(void) { return atomic_load(&g_ends); }

void c_exit_on_points(stPointRealData* datas, int count)
{
    (void)datas;
    (void)count;
    atomic_fetch_add(&g_ends, 1);
    pthread_exit(0);
}

void c_exit_on_blobs(stBlobDataInfo* infos, int count)
{
    (void)infos;
    (void)count;
    atomic_fetch_add(&g_ends, 1);
    pthread_exit(0);
}

void c_exit_on_events(stEventInfo* infos, int count)
{
    (void)infos;
    (void)count;
    atomic_fetch_add(&g_ends, 1);
    pthread_exit(0);
}
