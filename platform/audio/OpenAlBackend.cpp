/*
 * Plays clips on a pool of OpenAL sources whose size is settled in Open. Play uploads a clip the
 * first time, picks a voice and starts it; Update later frees the voices that have stopped and
 * deletes the buffers whose clips are gone. A voice's ClipRef keeps its clip alive while it
 * sounds, whereas the buffer map holds weak references and so never prolongs a clip's life.
 * BufferFor and PickVoice make AL calls without MakeCurrent and rely on Play having called it.
 */
#include "platform/audio/OpenAlBackend.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>

namespace qm {

std::unique_ptr<OpenAlBackend> OpenAlBackend::Open(int sourceCount, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) {
    *error = "no audio device could be opened";
    return nullptr;
  }
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (!context) {
    alcCloseDevice(device);
    *error = "the audio device refused a context";
    return nullptr;
  }
  // From here b owns the device and context, so the return for an empty pool releases both through
  // the destructor.
  std::unique_ptr<OpenAlBackend> b(new OpenAlBackend());
  b->device_ = device;
  b->context_ = context;
  if (const ALCchar* name = alcGetString(device, ALC_DEVICE_SPECIFIER)) b->deviceName_ = name;
  b->MakeCurrent();
  // Clears any older error, which the first check in the loop would otherwise take for its own.
  alGetError();
  // Devices cap their sources; take what is given up to the request.
  for (int i = 0; i < std::max(1, sourceCount); ++i) {
    ALuint s = 0;
    alGenSources(1, &s);
    if (alGetError() != AL_NO_ERROR) break;
    alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(s, AL_POSITION, 0, 0, 0);
    b->voices_.push_back({s, nullptr, 0});
  }
  if (b->voices_.empty()) {
    *error = "the audio device gave no sources";
    return nullptr;
  }
  return b;
}

OpenAlBackend::~OpenAlBackend() {
  MakeCurrent();
  // OpenAL refuses to delete a buffer that a source still uses, so the sources are detached and
  // deleted before the buffers.
  for (Voice& v : voices_) {
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, 0);
    alDeleteSources(1, &v.source);
  }
  for (auto& [id, buffer] : buffers_) alDeleteBuffers(1, &buffer.id);
  // A context must not be current when it is destroyed.
  alcMakeContextCurrent(nullptr);
  if (context_) alcDestroyContext(context_);
  if (device_) alcCloseDevice(device_);
}

// Several worlds may each hold a context; AL calls go to the current one.
void OpenAlBackend::MakeCurrent() const {
  if (alcGetCurrentContext() != context_) alcMakeContextCurrent(context_);
}

unsigned OpenAlBackend::BufferFor(const ClipRef& clip) {
  auto it = buffers_.find(clip->Id());
  if (it != buffers_.end()) return it->second.id;
  ALuint id = 0;
  alGetError();
  alGenBuffers(1, &id);
  // 0 can signal failure because OpenAL never gives it to a real buffer.
  if (alGetError() != AL_NO_ERROR) return 0;
  const ALenum format = clip->Channels() == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
  alBufferData(id, format, clip->Samples().data(), static_cast<ALsizei>(clip->Samples().size() * sizeof(std::int16_t)),
               clip->SampleRate());
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &id);
    return 0;
  }
  buffers_[clip->Id()] = {id, clip};
  return id;
}

// Returns the first voice that is not playing, else the one started longest ago: with all busy and
// started at 7, 5 and 9, the 5 is cut off. The pool is never empty here, as Open fails without a
// source.
OpenAlBackend::Voice& OpenAlBackend::PickVoice() {
  Voice* oldest = &voices_.front();
  for (Voice& v : voices_) {
    ALint state = AL_STOPPED;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) return v;
    if (v.started < oldest->started) oldest = &v;
  }
  return *oldest;
}

bool OpenAlBackend::Play(const PlayRequest& request) {
  if (!request.clip || request.clip->Samples().empty()) return false;
  MakeCurrent();
  const unsigned buffer = BufferFor(request.clip);
  if (buffer == 0) return false;
  Voice& v = PickVoice();
  // The buffer of a playing source cannot be changed, so a voice taken over is stopped first.
  alSourceStop(v.source);
  alSourcei(v.source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcef(v.source, AL_PITCH, request.pitch);
  alSourcef(v.source, AL_GAIN, request.volume);
  alGetError();
  alSourcePlay(v.source);
  if (alGetError() != AL_NO_ERROR) return false;
  v.clip = request.clip;
  // The counter gives the order of starts that PickVoice compares; it needs no clock.
  v.started = ++playCounter_;
  return true;
}

void OpenAlBackend::SetListenerGain(float gain) {
  MakeCurrent();
  alListenerf(AL_GAIN, gain);
}

void OpenAlBackend::Update() {
  MakeCurrent();
  for (Voice& v : voices_) {
    if (!v.clip) continue;
    ALint state = AL_STOPPED;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) continue;
    // Detached before the clip is let go: if this was the last reference, the buffer is deleted
    // further down in this same call.
    alSourcei(v.source, AL_BUFFER, 0);
    v.clip.reset();
  }
  // Buffers of clips nobody holds any more (no voice keeps them either).
  std::erase_if(buffers_, [](auto& entry) {
    if (!entry.second.clip.expired()) return false;
    alDeleteBuffers(1, &entry.second.id);
    return true;
  });
}

int OpenAlBackend::ActiveVoices() const {
  MakeCurrent();
  int n = 0;
  for (const Voice& v : voices_) {
    ALint state = AL_STOPPED;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    n += state == AL_PLAYING;
  }
  return n;
}

}  // namespace qm
