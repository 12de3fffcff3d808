// The stand-in game's photo mode and camera. Every frame the camera manager turns the camera's
// eye, target and up into the view through its view computation, and the world is drawn through
// that view. D-pad up opens photo mode; cross takes a photo: the photo mode's palette item draws
// the frame, centred and square, into the photo object's 1024 x 1024 target on every frame until,
// 4 s later, the game encodes its photo buffer with the photo mode's JPEG encoder (which takes
// the renderer's read-back of that target and stores a photo that is not empty in the gallery);
// circle leaves photo mode.

extern s32 scePadInit(void);
extern s32 scePadOpen(s32 user, s32 type, s32 index, const void* parameters);
extern s32 scePadReadState(s32 handle, void* data);
extern s32 sceJpegEncCreate(const void* parameters, void* memory, u32 size, void** handle);
extern s32 sceJpegEncEncode(void* handle, const void* parameters, void* output);
extern u64 sceKernelGetProcessTime(void);

enum {
    CameraView = 0x15EECF8,
    ViewEye = 0x10,
    ViewTarget = 0x20,
    ViewUp = 0x30,
    PhotoOpenByte = 0x1EE3105,
    PhotoObjectPointer = 0x1EED278,
    PhotoModeFrame = 0x11AA4A0,
    // The draw thread's run of one draw item.
    RunDrawItem = 0x84D1F0,
    PaletteItemTable = 0x1AE2BA0,
    PhotoPalettes = 0x1EE31E0,
    PhotoScreenTarget = 0x1F26358,
    PhotoFilterPointer = 0x1EE31C8,
    FilterFrameAt = 176,
    PhotoObjectBytes = 0x3640,
    PhotoTargetAt = 1408,
    PhotoStreamsAt = 1140,
    PhotoFilterAt = 0x3628,
    PhotoSide = 1024,
    PhotoBytes = PhotoSide * PhotoSide * 4,
    JpegBytes = 4 << 20,
    // Microseconds between the shot and its encoding, while the photo is drawn every frame: the
    // renderer reads the picture back once the GPU has finished a frame that drew it, and takes
    // new frames only as fast as it draws them.
    EncodeAfterUs = 4000000,
    PadUp = 0x10,
    PadCircle = 0x2000,
    PadCross = 0x4000,
    // A stream of four 32-bit floats, its components in order.
    FloatX4 = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 14 << 15,
};

struct PhotoMode {
    s32 pad;
    u32 buttons;
    int open;
    u64 encode_at;
    u8* pixels;
    u8* jpeg;
    void* encoder;
    u8 object[PhotoObjectBytes] __attribute__((aligned(64)));
    u8 item[64] __attribute__((aligned(16)));
    // The filter's frame over the photo: a clear texture.
    u8 filter[512] __attribute__((aligned(16)));
    // Four streams of the photo quad's four corners: the place, the frame's coordinate, the
    // place in the photo (the filter frame's coordinate) and the colour.
    float quad[4][4][4] __attribute__((aligned(16)));
    u8 view[64] __attribute__((aligned(16)));
    unsigned char encoder_memory[2048] __attribute__((aligned(64)));
};

static struct PhotoMode photo;

static void* DirectMemory(u64 bytes);

static u64 PaletteItemDraw(void* item) {
    (void)item;
    return 0;
}

static void PhotoCorner(int n, float x, float y, float u, float v) {
    const float place[4] = {x, y, 0.0f, 1.0f};
    const float frame[4] = {u, v, 0.0f, 1.0f};
    const float in_photo[4] = {0.5f * (x + 1.0f), 0.5f * (1.0f - y), 0.0f, 1.0f};
    for (int c = 0; c < 4; ++c) {
        photo.quad[0][n][c] = place[c];
        photo.quad[1][n][c] = frame[c];
        photo.quad[2][n][c] = in_photo[c];
        photo.quad[3][n][c] = 1.0f;
    }
}

static void SetUpPhotoMode(s32 user) {
    scePadInit();
    photo.pad = scePadOpen(user, 0, 0, 0);
    photo.pixels = DirectMemory(PhotoBytes);
    photo.jpeg = DirectMemory(JpegBytes);
    static const u32 create[2] = {8, 0};
    if (sceJpegEncCreate(create, photo.encoder_memory, sizeof(photo.encoder_memory),
                         &photo.encoder) != 0) {
        photo.encoder = 0;
    }
    // The photo's render target: its size and where its pixels are.
    u8* target = photo.object + PhotoTargetAt;
    const u64 address = (u64)photo.pixels;
    *(u64*)(target + 8) = address;
    *(u16*)(target + 20) = PhotoSide;
    *(u16*)(target + 22) = PhotoSide;
    *(u32*)(target + 48) = (u32)(address >> 8);
    target[52] = (u8)(address >> 40);
    *(u32*)(photo.object + PhotoFilterAt) = 0;
    MakeTexture(2, 0, 0);
    u8* frame = photo.filter + FilterFrameAt;
    *(u64*)(frame + 8) = 1;
    *(u16*)(frame + 20) = TextureEdge;
    *(u16*)(frame + 22) = TextureEdge;
    for (int i = 0; i < 32; ++i) {
        frame[48 + i] = world.textures[2][TextureDescriptorAt + i];
    }
    *(void**)Place(PhotoFilterPointer) = photo.filter;
    // The square middle of the 16:9 frame; the place's y runs up, the frame's rows down.
    const float left = 0.21875f, right = 0.78125f;
    PhotoCorner(0, -1.0f, 1.0f, left, 0.0f);
    PhotoCorner(1, 1.0f, 1.0f, right, 0.0f);
    PhotoCorner(2, -1.0f, -1.0f, left, 1.0f);
    PhotoCorner(3, 1.0f, -1.0f, right, 1.0f);
    u8* streams = photo.object + PhotoStreamsAt;
    *(u16*)streams = 4;
    for (int k = 0; k < 4; ++k) {
        PutStream(streams + 0x48 + 16 * k, photo.quad[k], 16, FloatX4, 4);
    }
    // The palette item's kind, and its draw operation.
    *(void**)((u8*)Place(PaletteItemTable) + 16) = (void*)&PaletteItemDraw;
    *(void**)photo.item = Place(PaletteItemTable);
    *(u32*)(photo.item + 32) = 0;
    // Palette 0 leaves the colours as they are: each channel's curve the identity, then the
    // rows of full lift and the colour as it is (the filter doubles this value) without blur
    // or grain.
    float* palette = (float*)Place(PhotoPalettes);
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 4; ++c) {
            palette[4 * i + c] = (float)i / 255.0f;
        }
        palette[4 * (256 + i)] = 1.0f;
        palette[4 * (256 + i) + 1] = 0.5f;
        palette[4 * (256 + i) + 2] = 0.0f;
        palette[4 * (256 + i) + 3] = 0.0f;
    }
}

// The view of the camera's eye, target and up as the camera manager left them (row vectors:
// the side, the up and the backward direction as its columns, the eye at the origin).
static void ViewOfCamera(Matrix view, Matrix camera) {
    const float* eye = (const float*)(photo.view + ViewEye);
    const float* target = (const float*)(photo.view + ViewTarget);
    const float* up = (const float*)(photo.view + ViewUp);
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalize(f);
    float s[3];
    Cross(f, up, s);
    Normalize(s);
    float u[3];
    Cross(s, f, u);
    Identity(view);
    Identity(camera);
    for (int i = 0; i < 3; ++i) {
        view[4 * i] = s[i];
        view[4 * i + 1] = u[i];
        view[4 * i + 2] = -f[i];
        camera[i] = s[i];
        camera[4 + i] = u[i];
        camera[8 + i] = -f[i];
        camera[12 + i] = eye[i];
    }
    view[12] = -Dot(s, eye);
    view[13] = -Dot(u, eye);
    view[14] = Dot(f, eye);
}

// The camera as the game sets it each frame, through the camera manager's view computation.
static void CameraFrame(u8* fg) {
    static const float eye[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    static const float target[4] = {0.0f, 0.0f, -1.0f, 1.0f};
    static const float up[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    Store((float*)(photo.view + ViewEye), eye, 4);
    Store((float*)(photo.view + ViewTarget), target, 4);
    Store((float*)(photo.view + ViewUp), up, 4);
    typedef void (*ViewFunction)(void* view);
    ((ViewFunction)Place(CameraView))(photo.view);
    Matrix view, camera, projection, through;
    ViewOfCamera(view, camera);
    Store(projection, FgFloat(fg, FgProjection), 16);
    Multiply(view, projection, through);
    Store(FgFloat(fg, FgView), view, 16);
    Store(FgFloat(fg, FgCamera), camera, 16);
    for (int d = 0; d < world.placed; ++d) {
        Multiply(world.places[d], through, world.constants[d][1]);
    }
}

static int Pressed(u32 now, u32 button) {
    return (now & button) != 0 && (photo.buttons & button) == 0;
}

static void Encode(void) {
    if (photo.encoder == 0) {
        return;
    }
    struct {
        const void* source;
        void* output;
        u32 source_size, output_size, width, height, pitch;
        unsigned short format, word38, colour;
        unsigned char byte42, quality;
        u32 word44;
    } encode = {photo.pixels, photo.jpeg, PhotoBytes, JpegBytes, PhotoSide, PhotoSide,
                PhotoSide * 4, 1, 0, 1, 1, 90, 0};
    u32 record[2] = {0, 0};
    sceJpegEncEncode(photo.encoder, &encode, record);
}

// The photo of the frame drawn into the display target this frame, drawn on every frame until
// the encoder takes it: the renderer may leave out the interface of a frame it has no room for.
static void DrawPhoto(void) {
    u8* screen = Place(PhotoScreenTarget);
    const u8* display =
        Place(DisplayTargets + (u64)DisplayTargetBytes * *(u32*)Place(DisplayIndex));
    for (int i = 0; i < DisplayTargetBytes; ++i) {
        screen[i] = display[i];
    }
    *(u64*)(screen + 8) = 1;
    *(u32*)(screen + 60) |= 0x80000000u;
    typedef void (*ItemFunction)(void* item, float scale);
    ((ItemFunction)Place(RunDrawItem))(photo.item, 1.0f);
}

// Between the frame graph and the screen drawing: the pad, photo mode's frame and its photo.
static void PhotoFrame(void) {
    u32 state[30] = {0};
    u32 now = 0;
    if (photo.pad >= 0 && scePadReadState(photo.pad, state) == 0) {
        now = state[0];
    }
    u8* const open = (u8*)Place(PhotoOpenByte);
    if (!photo.open && Pressed(now, PadUp)) {
        photo.open = 1;
        *open = 1;
        *(void**)Place(PhotoObjectPointer) = photo.object;
    } else if (photo.open && Pressed(now, PadCircle)) {
        photo.open = 0;
        *open = 0;
        *(void**)Place(PhotoObjectPointer) = 0;
    }
    if (photo.open) {
        typedef void (*PhotoFunction)(void* object);
        ((PhotoFunction)Place(PhotoModeFrame))(photo.object);
        if (Pressed(now, PadCross) && photo.encode_at == 0) {
            photo.encode_at = sceKernelGetProcessTime() + EncodeAfterUs;
        }
        if (photo.encode_at != 0) {
            DrawPhoto();
        }
    }
    if (photo.encode_at != 0 && sceKernelGetProcessTime() >= photo.encode_at) {
        photo.encode_at = 0;
        Encode();
    }
    photo.buttons = now;
}
