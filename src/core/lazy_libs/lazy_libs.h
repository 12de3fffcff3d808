// OpenSSL's libcrypto and libssl and the cpp-httplib library, none of which the program names as
// a dependency: each function of theirs that we call is defined here as a small entry that opens
// its library on the first call of one of them and jumps on to the real function from then on,
// so that a run that hashes, encrypts and connects nothing never maps them. A library that cannot
// be opened ends the program with the loader's reason logged: the caller has no failure to take.
//
// The entries carry the libraries' own names, declared by their own headers: link this library
// in place of theirs. A function missing from lazy_symbols.inc fails the link, not the run.
#pragma once
