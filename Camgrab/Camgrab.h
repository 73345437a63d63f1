/* Camgrab: video capture. Lists the cameras, streams the chosen one, keeps its latest frame
 * for anyone who asks, shows it live in the program's video view, saves snapshots and shows
 * the camera's own dialogs.
 *
 * Cameras are the V4L2 video-capture devices (/dev/videoN in device-number order, named by
 * their card name), followed by the file-backed cameras named in the environment variable
 * VIZARA_CAMERAS (several separated by ':'): a video file, a still picture or a folder of
 * pictures (played in name order), each looping at its own frame rate (25 frames per second
 * for pictures). Only regular files and folders are opened, and only pictures and videos of
 * 20 x 20 to 7680 x 4320 pixels are played; anything else is refused with a message when it is
 * started. A camera is chosen by its position in that list.
 *
 * Frame buffer: width x height pixels, 3 bytes each in the order blue, green, red, the bottom
 * row of the picture first, rows of exactly width * 3 bytes back to back and no header:
 * exactly the pixel array of a 24-bit bottom-up BMP file. The width is always a multiple of 4;
 * a camera whose width is not is asked for one that is, and otherwise its last columns are
 * left out.
 *
 * Threads: Camgrab streams on a thread of its own. Camgrab_GetVideoFrame, Camgrab_VideoRun,
 * Camgrab_VideoStop, Camgrab_VideoWidth and Camgrab_VideoHeight may be called from any thread;
 * every other function belongs to the program's user-interface thread. The stream-end hook runs
 * on the capture thread: it must return promptly and must not call Camgrab. Results are informative
 * only: the program goes on whatever they say. Failures the user must see are shown by Camgrab
 * itself through the program's message hook, in Chinese under the caption "错误" unless
 * Camgrab_SetLanguage chose English.
 * Text is UTF-8 throughout.
 */
#ifndef CAMGRAB_H
#define CAMGRAB_H

#define CAMGRAB_API __attribute__((visibility("default")))

/* Results in the numbering of the Windows HRESULT codes, as 32-bit signed ints. */
#define CAMGRAB_S_OK 0
#define CAMGRAB_E_FAIL ((int)0x80004005)
#define CAMGRAB_E_OUTOFMEMORY ((int)0x8007000E)
#define CAMGRAB_VFW_E_INVALIDMEDIATYPE ((int)0x80040200)

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the camera names of Camgrab_EnumDevices, one call per name, in list order, on the
 * calling thread. The name is only valid during the call. */
typedef struct CamgrabNameSink {
    void* context;
    void (*add)(void* context, const char* utf8Name);
} CamgrabNameSink;

/* The program's video view, in which the live preview is drawn. Camgrab keeps a copy of this
 * record from Camgrab_Init until Camgrab_Exit (or the next Camgrab_Init); context must stay
 * valid that long. Any of the functions may be null: that step is left out.
 *
 * present: called on Camgrab's capture thread once for every new frame, after it has become
 *   the frame that Camgrab_GetVideoFrame hands out; frame is a frame buffer as above, valid
 *   only during the call. The view copies what it needs and repaints on its own thread,
 *   stretched over its client area. present must return promptly and must neither call
 *   Camgrab nor wait for the user-interface thread: Camgrab_VideoStop on that thread waits
 *   for the call in progress to end.
 * attach: called on the user-interface thread by Camgrab_Init and Camgrab_VideoFullScreen:
 *   take the preview into the view, fit it to the view's client area as it is now and make it
 *   visible. Returns 0 on success, otherwise a nonzero code that Camgrab_VideoFullScreen
 *   hands back.
 * detach: called on the user-interface thread by Camgrab_Exit (or the next Camgrab_Init)
 *   after streaming has stopped: hide the preview and let go of the view. present is not
 *   called any more afterwards. */
typedef struct CamgrabPreviewHost {
    void* context;
    void (*present)(void* context, const unsigned char* frame, int width, int height);
    int (*attach)(void* context);
    void (*detach)(void* context);
} CamgrabPreviewHost;

/* Creates the engine (replacing any earlier one); 0. */
CAMGRAB_API int Camgrab_Creat(void);
/* Stops streaming, detaches the preview, closes the camera and destroys the engine; harmless without one. */
CAMGRAB_API void Camgrab_Exit(void);
/* Hands every camera name to sink; the count of names, or -1 when sink is null or there is no camera at all. */
CAMGRAB_API int Camgrab_EnumDevices(const CamgrabNameSink* sink);
/* Binds the camera at index (list position), starts streaming and the preview in host (null:
 * no preview). 0 on success, 1 when no camera was bound, otherwise a CAMGRAB_ failure code. */
CAMGRAB_API int Camgrab_Init(int index, const CamgrabPreviewHost* host);
/* Starts streaming again; 0 on success (also when there is nothing to stream). */
CAMGRAB_API int Camgrab_VideoRun(void);
/* Stops streaming: no new frame arrives until Camgrab_VideoRun; the latest one is kept. 0. */
CAMGRAB_API int Camgrab_VideoStop(void);
/* Frame width in pixels (a multiple of 4); 0 before a successful Camgrab_Init. */
CAMGRAB_API int Camgrab_VideoWidth(void);
/* Frame height in pixels; 0 before a successful Camgrab_Init. */
CAMGRAB_API int Camgrab_VideoHeight(void);
/* Copies the latest frame into buffer. *size: on entry the buffer's size in bytes, on success
 * the bytes copied (width * height * 3). 1 when a frame was copied; 0 (buffer and *size
 * untouched) before the first frame or when the buffer is too small. */
CAMGRAB_API int Camgrab_GetVideoFrame(int* size, unsigned char* buffer);
/* Called on the capture thread once when the stream ends because the camera can deliver no more; null removes it (setting waits for a call in progress). */
CAMGRAB_API void Camgrab_SetStreamEndHook(void (*ended)(void* context), void* context);
/* The stable name of the camera at index (list position): its /dev/v4l/by-id link, else its card name or file path, terminated in buffer when it fits; its length in bytes, or -1 when no named camera is there. */
CAMGRAB_API int Camgrab_CameraKey(int index, char* buffer, int size);
/* Saves the latest frame as a BMP file: storageMode 0 asks for the file, otherwise
 * folder/PhotoN.bmp with the lowest free N from the engine's count on (no file is replaced);
 * colourMode 0 24-bit colour, otherwise 8-bit grey. folder is copied. A file that cannot be
 * written is reported in an error message. 0 when a frame was read (whether or not a file
 * was written), CAMGRAB_E_FAIL when none. */
CAMGRAB_API int Camgrab_SnapStill(const char* folder, int storageMode, int colourMode);
/* The file the last Camgrab_SnapStill wrote, as it was named (the folder given or the file chosen), terminated in buffer when it fits; its length in bytes, 0 when that snapshot wrote none. */
CAMGRAB_API int Camgrab_LastSnapshot(char* buffer, int size);
/* The language of Camgrab's messages and its snapshot dialog: 1 Chinese (at first), any other English. */
CAMGRAB_API void Camgrab_SetLanguage(int language);
/* Shows the camera's controls in a live dialog; 1 when shown, 0 when there is no camera or no control (a file camera says it has none). */
CAMGRAB_API int Camgrab_ShowFilterPropertyPage(void);
/* Stops streaming, shows the stream parameters dialog, re-reads the frame size, streams again; result of that (a file camera says it has none). */
CAMGRAB_API int Camgrab_ParameterShowDialog(void);
/* Stops streaming, tells that there is no driver format dialog, streams again; result of that (a file camera says it has none). */
CAMGRAB_API int Camgrab_ShowVideoFormat(void);
/* Stops streaming, re-attaches the preview to fit its view, streams again; result of attaching. */
CAMGRAB_API int Camgrab_VideoFullScreen(void);

#ifdef __cplusplus
}
#endif

#endif
