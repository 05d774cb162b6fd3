// The loaders of the music resources: themes (kind 5) and multitracks (kind
// 6). Each checks that its tables lie inside the resource's data before it
// takes a reference, so a refused resource holds nothing. Run by the atomic
// loader under the data lock.
#include "sound/playback/snd_music_resource.h"

#include <cstring>

#include "sound/playback/snd_multitrack_ext.h"
#include "sound/playback/snd_wave_marker_ext.h"

namespace {

// Reads a big-endian word on any host: 00 01 02 03 gives 0x00010203. Each byte is widened to
// unsigned before the shift, because a first byte of 0x80 or more would not fit a signed int.
uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Copies plain words and takes no reference, so the loaders can call it before their checks and
// still refuse the resource with nothing to undo.
void LoadCommon(const _tdstBlockResourceDisk& disk, _tdstBlockResourceMem* mem) {
    mem->ulId = SND_ulReadDiskWord(disk, SND_DISK_ID);
    mem->lVolume = static_cast<int32_t>(SND_ulReadDiskWord(disk, SND_DISK_VOLUME));
    mem->ulFurther = SND_ulReadDiskWord(disk, SND_DISK_FURTHER);
    mem->ulLocalised = SND_ulReadDiskWord(disk, SND_DISK_LOCALISED) != 0 ? 1 : 0;
}

// The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFFF0 plus 32 bytes would wrap to 16
// and pass. The alignment matters because the multitrack table is later used in place as an array
// of structures.
bool Inside(const _tdstBlockResourceMem* mem, uint32_t offset, uint64_t bytes) {
    return offset != SND_C_NoOffset && offset % 4 == 0 && uint64_t{offset} + bytes <= mem->ulDataBytes;
}

}  // namespace

bool SND_fn_bLoadThemeResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem, const char*,
                               uint8_t* data) {
    LoadCommon(*disk, mem);
    auto word = [&](uint32_t w) { return SND_ulReadDiskWord(*disk, w); };
    SND_tdstThemeMem& t = mem->stTheme;
    const uint32_t count = word(SND_DISK_THM_PART_COUNT);
    const uint32_t offset = word(SND_DISK_TABLE_OFFSET);
    const uint32_t outro = word(SND_DISK_THM_OUTRO);
    constexpr uint32_t kRecord = 4 * SND_C_ThemePartWords;
    t.ulElementStride = kRecord;
    // A theme without parts is accepted whatever its offset says, and is stored below with no
    // table.
    if (count != 0 && !Inside(mem, offset, uint64_t{count} * kRecord)) return false;
    // The outro's offset counts from the start of the part table, not of the data, so the check
    // covers the distance plus one whole record. The outro may lie behind the counted parts.
    if (outro != SND_C_NoOffset && (offset == SND_C_NoOffset || !Inside(mem, offset, uint64_t{outro} + kRecord) ||
                                    outro % 4 != 0)) {
        return false;
    }
    t.ulElementOffset = count != 0 ? offset : SND_C_NoOffset;
    t.ulElementCount = count;
    t.ulLoopStart = word(SND_DISK_THM_LOOP_START);
    t.ulPassCount = word(SND_DISK_THM_PASSES);
    t.ulFadeOutAtOnce = word(SND_DISK_THM_FADE_OUT_AT_ONCE) != 0;
    t.ulNotify = word(SND_DISK_THM_NOTIFY) != 0;
    t.ulNotifyValue = word(SND_DISK_THM_NOTIFY_VALUE);
    t.lTransitionType = static_cast<int32_t>(word(SND_DISK_THM_TRANSITION));
    t.lFadeType = static_cast<int32_t>(word(SND_DISK_THM_FADE_TYPE));
    t.ulFadedTracks = word(SND_DISK_THM_FADED_TRACKS);
    t.lFadeIn = static_cast<int32_t>(word(SND_DISK_THM_FADE_IN));
    t.lFadeOut = static_cast<int32_t>(word(SND_DISK_THM_FADE_OUT));
    // The word holds the bits of a float, so it is copied bit by bit and not converted.
    const uint32_t lengthBits = word(SND_DISK_THM_LENGTH);
    std::memcpy(&t.fLength, &lengthBits, sizeof lengthBits);
    // The outro's id is read before the records it may share are turned
    // into references.
    const uint32_t outroId = outro != SND_C_NoOffset ? Be32(data + offset + outro) : SND_C_NullObjectId;
    // Rewrites each record in place in the host's byte order and turns its first word from an id
    // into a reference index. It must therefore run just once on the same data: a second run would
    // take the indexes for ids. A resource named by two parts is referenced twice.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = data + offset + i * kRecord;
        uint32_t words[SND_C_ThemePartWords];
        for (uint32_t w = 0; w < SND_C_ThemePartWords; ++w) words[w] = Be32(record + 4 * w);
        words[0] = Vusk::Private::SND_GetResourceReference(words[0]).m_ulIndex;
        std::memcpy(record, words, sizeof words);
    }
    t.hExtra = Vusk::Private::SND_GetResourceReference(outroId);
    return true;
}

bool SND_fn_bLoadMultiTrackResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                    const char* fileName, uint8_t* data) {
    return MultitrackExt::LoadMultiTrackResource(disk, mem, fileName, data);
}

// The multitrack extension's loader lives beside the theme loader, whose
// bounds checks it shares.
bool MultitrackExt::LoadMultiTrackResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                           const char*, uint8_t* data) {
    LoadCommon(*disk, mem);
    auto word = [&](uint32_t w) { return SND_ulReadDiskWord(*disk, w); };
    SND_tdstMultiTrackMem& m = mem->stMultiTrack;
    const uint32_t tracks = word(SND_DISK_MTT_TRACKS);
    const uint32_t offset = word(SND_DISK_TABLE_OFFSET);
    if (tracks < 2 || tracks > 16 || !Inside(mem, offset, uint64_t{tracks} * sizeof(_tdstMultiTrackElement)))
        return false;
    // The track count sits in the upper half of the word, so 4 tracks are stored as 0x00040000.
    m.ulTrackWord = tracks << 16;
    m.ulChannel = word(SND_DISK_MTT_CHANNEL);
    m.ulLoop = word(SND_DISK_MTT_LOOP) != 0;
    m.ulStreamed = word(SND_DISK_MTT_STREAMED) != 0;
    m.ulNotify = word(SND_DISK_MTT_NOTIFY) != 0;
    m.ulNotifyValue = word(SND_DISK_MTT_NOTIFY_VALUE);
    m.ulUserEffects = word(SND_DISK_MTT_USER_EFFECTS) != 0;
    // A head counts only for streamed data; for the rest the disk's flag is ignored.
    m.ulHead = m.ulStreamed != 0 && word(SND_DISK_MTT_HEAD) != 0;
    m.ulHeadBytes = word(SND_DISK_MTT_HEAD_BYTES);
    m.ulTotalBytes = word(SND_DISK_MTT_TOTAL_BYTES);
    m.ulDataRate = word(SND_DISK_MTT_DATA_RATE);
    m.ulElementOffset = offset;
    m.ulMarkerCount = word(SND_DISK_MTT_MARKER_COUNT);
    m.ulMarkerOffset = word(SND_DISK_MTT_MARKER_OFFSET);
    // Done before the first rolloff reference is taken, so this return has none to give back.
    if (!WaveMarkerExt::LoadWaveMarkerList(disk, mem)) return false;
    auto* elements = reinterpret_cast<_tdstMultiTrackElement*>(data + offset);
    for (uint32_t i = 0; i < tracks; ++i) {
        uint32_t words[10];
        // The whole element is read into a local buffer first, because the converted words go back
        // over the same bytes.
        for (uint32_t w = 0; w < 10; ++w) words[w] = Be32(data + offset + i * 40 + 4 * w);
        std::memcpy(&elements[i], words, sizeof words);
        if (elements[i].ulChannels < 1 || elements[i].ulChannels > 2 || elements[i].ulSampleRate == 0) {
            // Only the elements before this one have had their rolloff id replaced by a reference.
            // If track 2 is refused, tracks 0 and 1 are released, while track 2 still holds a
            // plain id that must not be.
            for (uint32_t k = 0; k < i; ++k) {
                Vusk::Private::UnionFriendlyObjectHandle<tdstRolloff>::FromIndex(elements[k].ulRolloff).ReleaseRef();
            }
            return false;
        }
        elements[i].ulRolloff = Vusk::Private::SND_GetRolloffReference(elements[i].ulRolloff).m_ulIndex;
    }
    const uint32_t dataId = word(SND_DISK_MTT_DATA_ID);
    // Taken after the last check, so the refusals above never have to release the sound data. The
    // head asks for a second reference to the same id, separate from the first.
    m.hData = Vusk::Private::SND_GetSndDataReference(dataId, true);
    if (m.ulHead != 0) m.hHead = Vusk::Private::SND_GetSndDataReference(dataId, true);
    return true;
}

// Describes to a path's source where the samples are. Streamed data is named by hStream and read
// from behind its header, with the head, if there is one, as the data in memory. Unstreamed data
// needs hData alone, and the streaming fields stay zero.
_SND_tdstToolSourceFormat SND_fn_stMultiTrackSourceFormat(const SND_tdstMultiTrackMem& m) {
    _SND_tdstToolSourceFormat f{};
    f.ulDataRate = m.ulDataRate;
    f.ulByteCount = m.ulTotalBytes;
    if (m.ulStreamed != 0) {
        f.ulStreamed = 1;
        f.hStream = m.hData;
        f.ulStreamingOffset = SND_C_AtomicHeaderBytes;
        if (m.ulHead != 0) {
            f.hData = m.hHead;
            f.hHead = m.hHead;
            f.ulHeadSize = m.ulHeadBytes;
        }
    } else {
        f.hData = m.hData;
    }
    return f;
}
