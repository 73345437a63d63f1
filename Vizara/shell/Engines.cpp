/*
 * Gathers the entry points of the camera and recognition libraries into one table of calls, so
 * that code using the table need not name the library functions. LibraryEngineCalls builds a fresh
 * table by value, and Engines keeps one such table for the whole program.
 */
#include "Engines.h"

#include "Haarscan.h"
#include "Huetrail.h"
#include "Neurox.h"
#include "Normkit.h"
#include "Projex.h"
#include "Camgrab.h"

namespace vizara {

CEngineCalls LibraryEngineCalls()
{
    // The braces zero the table first, so a plain pointer entry not assigned below is null rather
    // than garbage.
    CEngineCalls calls{};
    // The wrapper discards any result, giving the entry a call that returns nothing.
    calls.CamgrabCreat = [] { Camgrab_Creat(); };
    calls.CamgrabExit = Camgrab_Exit;
    calls.CamgrabSnapStill = Camgrab_SnapStill;
    calls.CamgrabLastSnapshot = Camgrab_LastSnapshot;
    calls.CamgrabSetLanguage = Camgrab_SetLanguage;
    calls.CamgrabShowFilterPropertyPage = Camgrab_ShowFilterPropertyPage;
    calls.CamgrabParameterShowDialog = Camgrab_ParameterShowDialog;
    calls.CamgrabShowVideoFormat = Camgrab_ShowVideoFormat;
    // The sink is a local, valid only until the enumeration returns.
    calls.CamgrabEnumDevices = [](void (*add)(void*, const char*), void* context) {
        const CamgrabNameSink sink{context, add};
        return Camgrab_EnumDevices(&sink);
    };
    calls.CamgrabInit = [](int index, void* surface, void (*present)(void*, const unsigned char*, int, int),
                           int (*attach)(void*), void (*detach)(void*)) {
        const CamgrabPreviewHost host{surface, present, attach, detach};
        // A null surface passes no host at all, so the other callbacks are then ignored.
        return Camgrab_Init(index, surface != nullptr ? &host : nullptr);
    };
    calls.CamgrabVideoWidth = Camgrab_VideoWidth;
    calls.CamgrabVideoHeight = Camgrab_VideoHeight;
    calls.CamgrabGetVideoFrame = Camgrab_GetVideoFrame;
    calls.CamgrabVideoRun = Camgrab_VideoRun;
    calls.CamgrabVideoStop = Camgrab_VideoStop;
    calls.CamgrabSetStreamEndHook = Camgrab_SetStreamEndHook;
    calls.CamgrabCameraKey = Camgrab_CameraKey;
    calls.NormkitCreat = [] { Normkit_Creat(); };
    calls.NormkitExit = Normkit_Exit;
    calls.HaarscanCreat = [] { Haarscan_Creat(); };
    calls.HaarscanExit = Haarscan_Exit;
    calls.HaarscanCascadeLoads = Haarscan_CascadeLoads;
    calls.HuetrailCreat = [] { Huetrail_Creat(); };
    calls.HuetrailExit = Huetrail_Exit;
    calls.ProjexCreat = Projex_Creat;
    calls.ProjexExit = Projex_Exit;
    calls.ProjexSetEnergy = Projex_SetEnergy;
    calls.ProjexSetPara = Projex_SetPara;
    calls.NeuroxCreat = Neurox_Creat;
    calls.NeuroxExit = Neurox_Exit;
    calls.NeuroxSetAlpha = Neurox_SetAlpha;
    calls.NeuroxSetEta = Neurox_SetEta;
    calls.NeuroxSetCell = Neurox_SetCell;
    return calls;
}

CEngineCalls& Engines()
{
    // Built on the first call; the reference is mutable, so an entry replaced through it changes
    // for every later caller.
    static CEngineCalls calls = LibraryEngineCalls();
    return calls;
}

}  // namespace vizara
