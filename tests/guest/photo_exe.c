// Guest code taking a photo as the game's photo mode does: the 1024 x 1024 encode, the export,
// the album's count and listing, the photo file read through "/screenshot" and decoded, its
// comment, and its deletion, all by NID.
extern int testReport(long value);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long size);
extern int sceKernelClose(int fd);
extern int sceJpegEncCreate(const void* param, void* memory, unsigned size, void** handle);
extern int sceJpegEncEncode(void* handle, const void* param, void* output);
extern int sceJpegEncDelete(void* handle);
extern int sceJpegDecCreate(const void* param, void* memory, unsigned size, void** handle);
extern int sceJpegDecParseHeader(const void* stream, void* info);
extern int sceJpegDecDecode(void* handle, const void* param, void* info);
extern int sceContentExportInit(void);
extern int sceContentExportFromData(void* a, const void* params, void* b, void* c, void* d,
                                    char* out, unsigned long out_size);
extern int sceContentSearchGetNumOfContent(void* a, void* b, unsigned* count,
                                           unsigned long* second);
extern int sceContentSearchSearchContent(const void* query, int kind, void* a, void* b,
                                         unsigned start, unsigned max, unsigned long* found,
                                         void* records, unsigned long* extra);
extern int sceContentSearchOpenMetadataByContentId(unsigned long id, unsigned* handle);
extern int sceContentSearchGetMetadataValue(unsigned long handle, const char* key, void* value);
extern int sceContentDeleteById(unsigned long id);

#define SIDE 1024
static unsigned char pixels[SIDE * SIDE * 4] __attribute__((aligned(64)));
// Holds the encoder's output first and the bytes read back from the photo's file later, so after
// the read loop only size still tells how long the encode was.
static unsigned char jpeg[4 << 20] __attribute__((aligned(64)));
// Room for four records of 2400 bytes, which has to match the maximum of 4 passed to the search.
static unsigned char records[4 * 2400] __attribute__((aligned(16)));
// Work memory shared by both codecs: the encoder gets the first 2048 bytes, the decoder the second
// 2048.
static unsigned char memory[4096] __attribute__((aligned(64)));

// The field order and widths are the layout the call reads, 48 bytes in all. Fields named by a
// number carry their decimal offset: format ends at 38, where word38 starts, and byte42 follows
// colour.
struct EncodeParam {
    const void* source;
    void* output;
    unsigned source_size, output_size, width, height, pitch;
    unsigned short format, word38, colour;
    unsigned char byte42, quality;
    unsigned word44;
};

// Also 48 bytes: the 14 unread bytes run from 28 to 41, which puts alpha at 42 and pitch at 44
// with no padding.
struct DecodeParam {
    const void* data;
    void* output;
    unsigned long unused;
    unsigned size;
    unsigned char unread[14];
    unsigned short alpha;
    unsigned pitch;
};

// Packs up to eight characters into one reportable number, first character lowest: "ab" gives
// 0x6261. It stops at a zero byte or after eight, so a full 8-byte buffer needs no terminator.
static long Packed(const unsigned char* text) {
    long packed = 0;
    for (int i = 0; i < 8 && text[i] != 0; ++i) {
        packed |= (long)text[i] << (8 * i);
    }
    return packed;
}

void run_photo(void) {
    const unsigned create[2] = {8, 0};
    void* encoder = 0;
    testReport(sceJpegEncCreate(create, memory, 2048, &encoder));
    // Values go in by position, so reordering the struct's fields breaks this. The pitch is in
    // bytes: 1024 pixels of 4 bytes make 4096.
    struct EncodeParam encode = {pixels, jpeg, sizeof(pixels), sizeof(jpeg), SIDE, SIDE,
                                 SIDE * 4, 1, 0, 1, 1, 90, 0};
    unsigned record[2] = {0, 0};
    const int size = sceJpegEncEncode(encoder, &encode, record);
    // A lower bound rather than an exact size; a negative error code reports 0 here too.
    testReport(size >= 30000);
    testReport(record[0] == (unsigned)size);
    testReport(record[1]);
    testReport(sceJpegEncDelete(encoder));

    testReport(sceContentExportInit());
    static char params[600];
    const char* title = "Harbour at dusk";
    // The title's 15 characters land at 257 to 271. The loop leaves out the terminator, which the
    // zeroed static array supplies.
    for (int i = 0; title[i] != 0; ++i) {
        params[257 + i] = title[i];
    }
    char name[32] = {0};
    testReport(sceContentExportFromData(0, params, 0, 0, 0, name, sizeof(name)));
    int length = 0;
    // The name starts zeroed, so an export that writes nothing reports length 0.
    while (name[length] != 0) {
        ++length;
    }
    testReport(length);

    unsigned count = 0;
    unsigned long second = 9;
    testReport(sceContentSearchGetNumOfContent(0, 0, &count, &second));
    testReport(count);
    unsigned long found = 0, extra = 9;
    testReport(sceContentSearchSearchContent(0, 0, 0, 0, 0, 4, &found, records, &extra));
    testReport((long)found);
    unsigned long id = 0;
    // The id is the record's first eight bytes, lowest first, so the loop starts from the highest:
    // bytes 01 02 and six zeros give 0x0201.
    for (int i = 7; i >= 0; --i) {
        id = id << 8 | records[i];
    }
    testReport((long)id);

    // The photo's file, read through the guest file system; the folder is read-only.
    const char* path = (const char*)records + 24;
    // The path is the text 24 bytes into the first record. Opening it for writing has to fail, so
    // the refusal reports 1.
    testReport(sceKernelOpen(path, 1, 0) < 0);
    const int fd = sceKernelOpen(path, 0, 0);
    testReport(fd >= 0);
    long got = 0;
    // A read may return less than was asked for, so each one continues at got with the space that
    // is left. End of file and an error both end the loop; the comparison with size below tells a
    // short read.
    for (;;) {
        const long n = sceKernelRead(fd, jpeg + got, sizeof(jpeg) - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    sceKernelClose(fd);
    testReport(got == size);

    struct {
        const void* data;
        unsigned size;
    } stream = {jpeg, 0};
    unsigned info[9] = {0};
    testReport(sceJpegDecParseHeader(&stream, info));
    testReport(info[0]);
    const unsigned dec_param[3] = {0, 0, 0};
    void* decoder = 0;
    testReport(sceJpegDecCreate(dec_param, memory + 2048, 2048, &decoder));
    // The decode writes over the pixels that were encoded, and takes its input size from the bytes
    // read rather than from the encoder.
    struct DecodeParam decode = {jpeg, pixels, 0, (unsigned)got, {0}, 0x80, SIDE * 4};
    testReport(sceJpegDecDecode(decoder, &decode, 0));
    testReport(pixels[3]);

    unsigned handle = 0;
    testReport(sceContentSearchOpenMetadataByContentId(id, &handle));
    unsigned char comment[8];
    // The explicit pad keeps the pointer at offset 8; size is the buffer's capacity, 8 bytes.
    struct {
        unsigned size;
        unsigned pad;
        void* buffer;
    } value = {sizeof(comment), 0, comment};
    testReport(sceContentSearchGetMetadataValue(handle, "comment", &value));
    testReport(Packed(comment));

    testReport(sceContentDeleteById(id));
    // The same id again, to report the answer for content that is already deleted. The metadata is
    // read before the first deletion, while the id still names the photo.
    testReport(sceContentDeleteById(id));
    testReport(sceContentSearchGetNumOfContent(0, 0, &count, 0));
    testReport(count);
}
