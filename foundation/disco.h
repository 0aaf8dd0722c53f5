#ifndef KOVRENA_FOUNDATION_DISCO_H
#define KOVRENA_FOUNDATION_DISCO_H

#include <sys/types.h>

// The door through which the library changes what must survive a crash on
// disk: every write, sync, rename, link, removal, creation and lock of the
// ledger's own files goes through here, so a test can fail any one of them
// (a full disk, an I/O error) or stop the process right there. Each method
// is the POSIX call of the same shape: its return value, errno set on
// failure. SQLite's own I/O does not come here. Never exported from the
// shared library.
class Disco {
public:
    virtual ~Disco() {}
    virtual ssize_t escreve(int fd, const void* dados, size_t tamanho);   // write()
    virtual int sincroniza(int fd);                                       // fsync()
    virtual int renomeia(const char* de, const char* para);               // rename()
    virtual int vincula(const char* de, const char* para);                // link()
    virtual int apaga(const char* caminho);                               // unlink()
    virtual int apagaPasta(const char* caminho);                          // rmdir()
    virtual int criaPasta(const char* caminho, mode_t modo);              // mkdir()
    // open() of a file it may create (flags hold O_CREAT).
    virtual int cria(const char* caminho, int flags, mode_t modo);
    virtual int criaTemporario(char* modelo, int flags);                  // mkostemp()
    virtual int trava(int fd, int operacao);                              // flock()
};

// The disk in force (never NULL).
Disco* discoAtual();
// Installs a disk (not owned) and returns the previous one; NULL restores
// the real one. Set before any thread of the library starts.
Disco* defineDisco(Disco* novo);

#endif
