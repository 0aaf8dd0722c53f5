#ifndef KOVRENA_PRINTING_LAYOUTS_LAYOUTS_H
#define KOVRENA_PRINTING_LAYOUTS_LAYOUTS_H

// The built-in receipt layouts, one per receipt kind, in the layout language
// of ContextLayout. The print manager picks one when no layout file replaces it.
extern const char* const lCFe;          // SAT CF-e sale extract
extern const char* const lCFeCanc;      // SAT CF-e cancellation extract
extern const char* const lNFCe_64col;   // NFC-e DANFE, 64 columns
extern const char* const lNFCe_57col;   // NFC-e DANFE, 57 columns
extern const char* const lNFSe;         // NFS-e, or RPS before conversion
extern const char* const layoutDE;      // Paraguayan electronic invoice

#endif
