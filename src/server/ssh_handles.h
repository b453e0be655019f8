// Owning handles for libssh objects: each frees its object with the matching libssh call.
// A handle is used from one thread at a time, like the object it holds.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <memory>

namespace umbervault::server {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct BindFree {
  void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
struct SessionFree {
  void operator()(ssh_session session) const { ssh_free(session); }
};
struct EventFree {
  void operator()(ssh_event event) const { ssh_event_free(event); }
};
struct StringFree {
  void operator()(char* text) const { ssh_string_free_char(text); }
};

using KeyHandle = std::unique_ptr<ssh_key_struct, KeyFree>;
using BindHandle = std::unique_ptr<ssh_bind_struct, BindFree>;
using SessionHandle = std::unique_ptr<ssh_session_struct, SessionFree>;
using EventHandle = std::unique_ptr<ssh_event_struct, EventFree>;
using LibsshString = std::unique_ptr<char, StringFree>;

}  // namespace umbervault::server
