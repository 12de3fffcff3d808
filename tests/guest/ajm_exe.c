// A game's use of the audio codec manager: contexts, instances and batches built with the four
// builder exports, submitted, waited on and canceled. Every codec-manager call here is an
// import bound by NID; the host test hands in the media and reads back what the jobs wrote.
typedef unsigned int u32;
typedef unsigned long u64;

typedef struct {
    u64 address;
    u64 size;
} AjmBuffer;

extern int sceAjmInitialize(long reserved, u32* context);
extern int sceAjmModuleRegister(u32 context, u32 codec_type, long reserved);
extern int sceAjmInstanceCreate(u32 context, u32 codec_type, u64 flags, u32* instance);
extern int sceAjmInstanceDestroy(u32 context, u32 instance);
extern u32 sceAjmInstanceCodecType(u32 instance);
extern void* sceAjmBatchJobControlBufferRa(void* buffer, u32 instance, u64 flags,
                                           const void* in_control, u32 in_control_size,
                                           void* out_control, u32 out_control_size,
                                           void* return_address);
extern void* sceAjmBatchJobInlineBuffer(void* buffer, const void* data, u64 size,
                                        void** out_data);
extern void* sceAjmBatchJobRunBufferRa(void* buffer, u32 instance, u64 flags, const void* input,
                                       u32 input_size, void* output, u32 output_size,
                                       void* out_control, u32 out_control_size,
                                       void* return_address);
extern void* sceAjmBatchJobRunSplitBufferRa(void* buffer, u32 instance, u64 flags,
                                            const AjmBuffer* inputs, u64 input_count,
                                            const AjmBuffer* outputs, u64 output_count,
                                            void* out_control, u32 out_control_size,
                                            void* return_address);
extern int sceAjmBatchStartBuffer(u32 context, const void* batch, u32 batch_size, int priority,
                                  void* batch_error, u32* batch_id);
extern int sceAjmBatchWait(u32 context, u32 batch_id, u32 timeout, void* batch_error);
extern int sceAjmBatchCancel(u32 context, u32 batch_id);
extern int sceAjmDecMp3ParseFrame(const void* buffer, u32 stream_size, int parse_tags,
                                  void* frame_info);

static unsigned long Size(const void* begin, const void* end) {
    return (unsigned long)((const char*)end - (const char*)begin);
}

// Submits the batch from `batch` to `end` and waits for it.
static int SubmitAndWait(u32 context, const void* batch, const void* end) {
    u32 id = 0;
    int status = sceAjmBatchStartBuffer(context, batch, (u32)Size(batch, end), 0, 0, &id);
    if (status != 0) {
        return status;
    }
    return sceAjmBatchWait(context, id, 0xFFFFFFFFu, 0);
}

int NewContext(u32* context) {
    return sceAjmInitialize(0, context);
}

int Register(u32 context, u32 codec_type) {
    return sceAjmModuleRegister(context, codec_type, 0);
}

int CreateInstance(u32 context, u32 codec_type, u64 flags, u32* instance) {
    return sceAjmInstanceCreate(context, codec_type, flags, instance);
}

int DestroyInstance(u32 context, u32 instance) {
    return sceAjmInstanceDestroy(context, instance);
}

u32 CodecType(u32 instance) {
    return sceAjmInstanceCodecType(instance);
}

int ParseFrame(const void* buffer, u32 size, int parse_tags, void* info) {
    return sceAjmDecMp3ParseFrame(buffer, size, parse_tags, info);
}

// One control job (parameters in, records out), submitted and waited for.
int Control(u32 context, u32 instance, u64 flags, const void* in_control, u32 in_control_size,
            void* out_control, u32 out_control_size) {
    unsigned char batch[128];
    void* end = sceAjmBatchJobControlBufferRa(batch, instance, flags, in_control, in_control_size,
                                              out_control, out_control_size, 0);
    return SubmitAndWait(context, batch, end);
}

// One run job with one input and one output buffer, with inline data before and after it (a
// return address rides along), submitted and waited for.
int Decode(u32 context, u32 instance, u64 flags, const void* input, u32 input_size, void* output,
           u32 output_size, void* out_control, u32 out_control_size) {
    unsigned char batch[256];
    static const char note[] = "inline";
    void* copy = 0;
    void* end = sceAjmBatchJobInlineBuffer(batch, note, sizeof(note), &copy);
    end = sceAjmBatchJobRunBufferRa(end, instance, flags, input, input_size, output, output_size,
                                    out_control, out_control_size, (void*)&Decode);
    end = sceAjmBatchJobInlineBuffer(end, note, 3, &copy);
    return SubmitAndWait(context, batch, end);
}

// One run job over lists of input and output buffers.
int DecodeSplit(u32 context, u32 instance, u64 flags, const AjmBuffer* inputs, u64 input_count,
                const AjmBuffer* outputs, u64 output_count, void* out_control,
                u32 out_control_size) {
    unsigned char batch[1024];
    void* end = sceAjmBatchJobRunSplitBufferRa(batch, instance, flags, inputs, input_count,
                                               outputs, output_count, out_control,
                                               out_control_size, 0);
    return SubmitAndWait(context, batch, end);
}

// Builds a batch of `jobs` identical run jobs into `batch` (the caller's memory) and submits it
// without waiting; the batch id goes to `id`.
int Submit(u32 context, u32 instance, u64 flags, const void* input, u32 input_size, void* output,
           u32 output_size, void* out_control, u32 out_control_size, u32 jobs, void* batch,
           u32* id) {
    void* end = batch;
    for (u32 i = 0; i < jobs; ++i) {
        end = sceAjmBatchJobRunBufferRa(end, instance, flags, input, input_size, output,
                                        output_size, out_control, out_control_size, 0);
    }
    return sceAjmBatchStartBuffer(context, batch, (u32)Size(batch, end), 0, 0, id);
}

// Submits `size` bytes of a batch the caller wrote.
int SubmitRaw(u32 context, const void* batch, u32 size, u32* id) {
    return sceAjmBatchStartBuffer(context, batch, size, 0, 0, id);
}

int Wait(u32 context, u32 id, u32 timeout) {
    return sceAjmBatchWait(context, id, timeout, 0);
}

int Cancel(u32 context, u32 id) {
    return sceAjmBatchCancel(context, id);
}
