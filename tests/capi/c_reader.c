/* A C program's use of the readers: current values, blobs, history, a
 * waveform, point identities, a login and a guarded control write; every
 * block and array handed out is freed here. */
#include <stdlib.h>
#include <string.h>

#include "rdbC.h"

/* 0 when every step gave what the server was scripted to answer; otherwise
 * the number of the step that failed. */
int run_c_reader(int rdbPort)
{
    const int ids[] = {5, 6, 7};
    stFloatRealData* floats = NULL;
    stBlobRealData* blobs = NULL;
    stFloatData* his = NULL;
    stPointData* points = NULL;
    stPointInfo* infos = NULL;
    stBlobWaveData wave;
    stHisQuery query;
    stPointRealData ctrl;
    const char* token;
    /* Holds the 32-character login token and its terminating null; the length is checked at the
       login step before the copy. */
    char kept[33];
    int result = 0;
    int n;
    int i;
    int h = rdbConnect("127.0.0.1", rdbPort);
    if (h <= 0) {
        return 1;
    }
    /* Zeroed so that fields not set here are zero. With interval 1000 (one second) over the ten
       seconds from beginTm to endTm, the history comes back as 11 points. */
    memset(&query, 0, sizeof query);
    query.id = 42;
    query.beginTm = 1765000000;
    query.endTm = 1765000010;
    query.interval = 1000;

    n = readFloatRealDatasById(h, ids, 3, &floats);
    if (n != 2 || floats[0].id != 5 || floats[1].val != 2.5f) {
        result = 2;
    }
    free(floats);

    n = readBlobRealDatasById(h, ids, 3, &blobs);
    /* The second scripted blob is empty, so the reader leaves its datas null. */
    if (result == 0 && (n != 2 || blobs[0].size != 100 || blobs[0].datas[99] != 99 || blobs[1].datas != NULL)) {
        result = 3;
    }
    for (i = 0; i < n; ++i) {
        free(blobs[i].datas);
    }
    /* Each record's datas is freed first; the array itself exists only when the call returned
       records. */
    if (n > 0) {
        free(blobs);
    }

    n = readFloatHisData(h, &query, &his);
    /* The two stored samples are 4.0 at beginTm and 8.0 at endTm. The sixth point lies halfway, so
       4 + (8 − 4) × 5/10 = 6.0. */
    if (result == 0 && (n != 11 || his[5].val != 6.0f)) {
        result = 4;
    }
    if (n > 0) {
        free(his);
    }

    /* An interval of 0 gives the stored samples as they are. The checks match the two samples the
       test scripts for this call, whose second has the value 1. */
    query.type = 2;
    query.interval = 0;
    n = readPointHisData(h, &query, &points);
    if (result == 0 && (n != 2 || points[1].intVal != 1 || points[1].val != 1.0)) {
        result = 5;
    }
    if (n > 0) {
        free(points);
    }

    /* Zeroed so that freeing datas and keys afterwards does nothing when the read left them unset. */
    memset(&wave, 0, sizeof wave);
    n = readWaveData(h, &query, &wave);
    if (result == 0 && (n != 1 || wave.dataCnt != 1000 || wave.datas[999] != 999.0f || wave.keyCnt != 2 ||
                        wave.keys[1] != 20)) {
        result = 6;
    }
    free(wave.datas);
    free(wave.keys);

    n = getPointInfos(h, 0, ids, 3, &infos);
    /* The scripted tag has 300 characters; the C record keeps 255 of them. */
    if (result == 0 && (n != 1 || strlen(infos[0].tag) != 255 || infos[0].type != 0)) {
        result = 7;
    }
    if (n > 0) {
        free(infos);
    }

    token = rdbLogin(h, "operator", "secret");
    if (result == 0 && strlen(token) != 32) {
        result = 8;
    }
    strcpy(kept, token);
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.id = 9;
    ctrl.val = 1.0;
    /* The write with the token the login returned must succeed. The one with a token of "x" must
       be refused with -4. */
    if (result == 0 && (writeCtrlDataById(h, 1, 2, 3, kept, &ctrl) != 1 || writeCtrlDataById(h, 1, 2, 3, "x", &ctrl) != -4)) {
        result = 9;
    }

    rdbClose(h);
    /* After rdbClose the handle is gone, so a reader on it returns -1. */
    if (result == 0 && readFloatRealDatasById(h, ids, 3, &floats) != -1) {
        result = 10;
    }
    return result;
}
