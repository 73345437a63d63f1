// The library calls the shell makes, gathered in one table of function pointers. The program
// fills it with the libraries' exported functions; tests put recorders in their place to see
// which calls are made, in which order and with which addresses.
#pragma once

namespace vizara {

struct CEngineCalls {
    void (*CamgrabCreat)();
    void (*CamgrabExit)();
    int (*CamgrabSnapStill)(const char* folder, int storageMode, int colourMode);
    int (*CamgrabLastSnapshot)(char* buffer, int size);
    void (*CamgrabSetLanguage)(int language);
    int (*CamgrabShowFilterPropertyPage)();
    int (*CamgrabParameterShowDialog)();
    int (*CamgrabShowVideoFormat)();
    int (*CamgrabEnumDevices)(void (*add)(void* context, const char* utf8Name), void* context);
    int (*CamgrabInit)(int index, void* surface, void (*present)(void*, const unsigned char*, int, int),
                       int (*attach)(void*), void (*detach)(void*));
    int (*CamgrabVideoWidth)();
    int (*CamgrabVideoHeight)();
    int (*CamgrabGetVideoFrame)(int* size, unsigned char* buffer);
    int (*CamgrabVideoRun)();
    int (*CamgrabVideoStop)();
    void (*CamgrabSetStreamEndHook)(void (*ended)(void* context), void* context);
    int (*CamgrabCameraKey)(int index, char* buffer, int size);
    void (*NormkitCreat)();
    void (*NormkitExit)();
    void (*HaarscanCreat)();
    void (*HaarscanExit)();
    int (*HaarscanCascadeLoads)(const char* file);
    void (*HuetrailCreat)();
    void (*HuetrailExit)();
    void (*ProjexCreat)();
    void (*ProjexExit)();
    void (*ProjexSetEnergy)(const int* energyPercent);
    void (*ProjexSetPara)(int rows, int cols, int dimR, int dimC);
    void (*NeuroxCreat)();
    void (*NeuroxExit)();
    void (*NeuroxSetAlpha)(const int* momentumPercent);
    void (*NeuroxSetEta)(const int* learningRatePercent);
    void (*NeuroxSetCell)(const int* cell);
};

// The table in use; starts as the libraries' own functions.
CEngineCalls& Engines();
// The libraries' own functions (to restore the table after a test).
CEngineCalls LibraryEngineCalls();

}  // namespace vizara
