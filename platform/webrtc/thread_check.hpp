#pragma once
// The facility's objects belong to the main loop's thread. Every public method and every
// callback landing checks it; a breach is a programming error, logged always and fatal when
// strict checking is on (the tests turn it on).

namespace quvo::webrtc {

void setStrictThreadChecks(bool strict);
void checkMainThread(const char *where);

}  // namespace quvo::webrtc

#define QUVO_WEBRTC_MAIN_THREAD() ::quvo::webrtc::checkMainThread(__func__)
