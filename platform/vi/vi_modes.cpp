// The console's standard render modes. Every mode draws a 640-pixel-wide
// picture; interlaced modes render both fields into one frame buffer.
#include "platform/vi/vi.h"

namespace {

// Builds the render mode tables that VIConfigure copies into the module state, from positional
// initializers that must follow the field order of GXRenderModeObj. The sample pattern and the two
// filters are shared through macros.
constexpr uint8_t kSampleCentre = 6;
// Twelve pairs, to fill sample_pattern[12][2]; a missing pair would silently become zeros.
#define VI_CENTRED_SAMPLES                                                                  \
    {{kSampleCentre, kSampleCentre}, {kSampleCentre, kSampleCentre},                        \
     {kSampleCentre, kSampleCentre}, {kSampleCentre, kSampleCentre},                        \
     {kSampleCentre, kSampleCentre}, {kSampleCentre, kSampleCentre},                        \
     {kSampleCentre, kSampleCentre}, {kSampleCentre, kSampleCentre},                        \
     {kSampleCentre, kSampleCentre}, {kSampleCentre, kSampleCentre},                        \
     {kSampleCentre, kSampleCentre}, {kSampleCentre, kSampleCentre}}

// Interlaced modes soften each line with its neighbours against flicker;
// the progressive "soft" modes use a milder filter.
#define VI_FLICKER_FILTER {8, 8, 10, 12, 10, 8, 8}
// Both filters add up to 64 (21 + 22 + 21 here), so a change to one weight needs a matching change
// in another to keep the sum.
#define VI_SOFT_FILTER {0, 0, 21, 22, 21, 0, 0}

}  // namespace

// The mode held before any VIConfigure and again after VIHostShutdown. Its initializer must stay
// constant, so that it is filled in before g_vi, in another source file, copies it at startup.
GXRenderModeObj GXNtsc480IntDf = {VI_TVMODE_NTSC_INT, 640, 480, 480, 40, 0, 640, 480,
                                  VI_XFBMODE_DF, 0, 0, VI_CENTRED_SAMPLES, VI_FLICKER_FILTER};
GXRenderModeObj GXNtsc480ProgSoft = {VI_TVMODE_NTSC_PROG, 640, 480, 480, 40, 0, 640, 480,
                                     VI_XFBMODE_SF, 0, 0, VI_CENTRED_SAMPLES, VI_SOFT_FILTER};
// A present copies fbWidth * xfbHeight * 2 bytes, here 640 * 528 * 2 = 675840, so the buffer shown
// must hold that many.
GXRenderModeObj GXPal528IntDf = {VI_TVMODE_PAL_INT, 640, 528, 528, 40, 23, 640, 528,
                                 VI_XFBMODE_DF, 0, 0, VI_CENTRED_SAMPLES, VI_FLICKER_FILTER};
GXRenderModeObj GXEurgb60Hz480IntDf = {VI_TVMODE_EURGB60_INT, 640, 480, 480, 40, 0, 640, 480,
                                       VI_XFBMODE_DF, 0, 0, VI_CENTRED_SAMPLES,
                                       VI_FLICKER_FILTER};
// The TV mode is 5 * 4 + 2 = 22, and VIGetScanMode gets progressive back as 22 % 4 = 2.
// VIGetTvFormat reads the host configuration instead, so configuring this mode does not change its
// answer.
GXRenderModeObj GXEurgb60Hz480ProgSoft = {VI_TVMODE_EURGB60_PROG, 640, 480, 480, 40, 0, 640,
                                          480, VI_XFBMODE_SF, 0, 0, VI_CENTRED_SAMPLES,
                                          VI_SOFT_FILTER};
GXRenderModeObj GXMpal480IntDf = {VI_TVMODE_MPAL_INT, 640, 480, 480, 40, 0, 640, 480,
                                  VI_XFBMODE_DF, 0, 0, VI_CENTRED_SAMPLES, VI_FLICKER_FILTER};
GXRenderModeObj GXMpal480ProgSoft = {VI_TVMODE_MPAL_PROG, 640, 480, 480, 40, 0, 640, 480,
                                     VI_XFBMODE_SF, 0, 0, VI_CENTRED_SAMPLES, VI_SOFT_FILTER};
