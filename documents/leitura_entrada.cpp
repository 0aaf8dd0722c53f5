#include "documents/leitura_entrada.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/arquivos.h"
#include "foundation/texto.h"

char* leArquivoEntrada(const char* caminho, size_t limite) {
    if (!caminho || !*caminho) return nullptr;
    char* traduzido = caminho_traduzido(caminho);
    if (!traduzido) return nullptr;
    int fd = open(traduzido, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    free(traduzido);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || (size_t)st.st_size > limite) {
        close(fd);
        return nullptr;
    }
    // Read to the end (the file may have grown since fstat), never past the bound.
    size_t capacidade = (size_t)st.st_size + 1;
    char* dados = (char*)malloc(capacidade + 1);
    size_t lido = 0;
    while (dados) {
        if (lido == capacidade) {
            if (capacidade > limite) {
                free(dados);
                dados = nullptr;
                break;
            }
            capacidade = capacidade * 2 > limite + 1 ? limite + 1 : capacidade * 2;
            char* maior = (char*)realloc(dados, capacidade + 1);
            if (!maior) {
                free(dados);
                dados = nullptr;
                break;
            }
            dados = maior;
        }
        ssize_t n = read(fd, dados + lido, capacidade - lido);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            free(dados);
            dados = nullptr;
            break;
        }
        if (n == 0) break;
        lido += (size_t)n;
    }
    close(fd);
    if (!dados) return nullptr;
    if (lido > limite) {
        free(dados);
        return nullptr;
    }
    dados[lido] = 0;
    return dados;
}

char* removeDeclaracaoXML(const char* texto) {
    if (!texto) return nullptr;
    const char* p = texto;
    if ((unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBB && (unsigned char)p[2] == 0xBF) p += 3;
    const char* inicio = p;
    while (*inicio == ' ' || *inicio == '\t' || *inicio == '\r' || *inicio == '\n') inicio++;
    if (strncmp(inicio, "<?xml", 5) == 0 && (inicio[5] == ' ' || inicio[5] == '\t' || inicio[5] == '\r' ||
                                              inicio[5] == '\n' || inicio[5] == '?')) {
        const char* fim = strstr(inicio, "?>");
        if (fim) {
            p = fim + 2;
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        }
    }
    return duplica(p);
}
