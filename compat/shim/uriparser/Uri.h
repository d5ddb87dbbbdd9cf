#pragma once

// The part of uriparser's interface that the portable core uses, over the RFC 3986 parser of
// corlith::compat: for targets with no uriparser library.

#include <cstring>
#include <new>
#include <string_view>

#include "corlith/compat/rfc3986.hpp"

#define URI_SUCCESS 0
#define URI_ERROR_SYNTAX 1
#define URI_ERROR_MALLOC 3
#define URI_TRUE 1
#define URI_FALSE 0

typedef int UriBool;

struct UriTextRangeA {
  const char* first;
  const char* afterLast;
};

struct UriIp4 {
  unsigned char data[4];
};

struct UriIp6 {
  unsigned char data[16];
};

struct UriHostDataA {
  UriIp4* ip4;
  UriIp6* ip6;
  UriTextRangeA ipFuture;
};

struct UriPathSegmentA {
  UriTextRangeA text;
  UriPathSegmentA* next;
  void* reserved;
};

struct UriUriA {
  UriTextRangeA scheme;
  UriTextRangeA userInfo;
  UriTextRangeA hostText;
  UriHostDataA hostData;
  UriTextRangeA portText;
  UriPathSegmentA* pathHead;
  UriPathSegmentA* pathTail;
  UriTextRangeA query;
  UriTextRangeA fragment;
  UriBool absolutePath;
  UriBool owner;
  void* reserved;
};

inline void uriFreeUriMembersA(UriUriA* uri) {
  UriPathSegmentA* segment = uri->pathHead;
  while (segment) {
    UriPathSegmentA* next = segment->next;
    delete segment;
    segment = next;
  }
  delete uri->hostData.ip6;
  uri->pathHead = uri->pathTail = nullptr;
  uri->hostData.ip6 = nullptr;
}

inline int uriParseSingleUriExA(UriUriA* uri, const char* first, const char* afterLast, const char** errorPos) {
  std::memset(uri, 0, sizeof(*uri));
  const std::string_view text(first, static_cast<std::size_t>(afterLast - first));
  const auto parsed = corlith::compat::parse_uri_reference(text);
  if (!parsed) {
    if (errorPos) *errorPos = first;
    return URI_ERROR_SYNTAX;
  }
  const auto range = [first](const corlith::compat::TextRange& r) {
    return UriTextRangeA{first + r.begin, first + r.end};
  };
  if (parsed->scheme) uri->scheme = range(*parsed->scheme);
  if (parsed->user_info) uri->userInfo = range(*parsed->user_info);
  if (parsed->host) {
    uri->hostText = range(*parsed->host);
    if (parsed->host_kind == corlith::compat::HostKind::Ipv6) {
      // Only the presence of the address is read; its bytes are not worked out.
      uri->hostData.ip6 = new (std::nothrow) UriIp6{};
      if (!uri->hostData.ip6) return URI_ERROR_MALLOC;
    } else if (parsed->host_kind == corlith::compat::HostKind::IpFuture) {
      uri->hostData.ipFuture = uri->hostText;
    }
  }
  if (parsed->port) uri->portText = range(*parsed->port);
  for (const auto& segment : parsed->segments) {
    auto* node = new (std::nothrow) UriPathSegmentA{range(segment), nullptr, nullptr};
    if (!node) {
      uriFreeUriMembersA(uri);
      return URI_ERROR_MALLOC;
    }
    if (uri->pathTail) {
      uri->pathTail->next = node;
    } else {
      uri->pathHead = node;
    }
    uri->pathTail = node;
  }
  if (parsed->query) uri->query = range(*parsed->query);
  if (parsed->fragment) uri->fragment = range(*parsed->fragment);
  uri->absolutePath = parsed->absolute_path ? URI_TRUE : URI_FALSE;
  return URI_SUCCESS;
}
