// Pending store against the bare system calls it is built on: storing one
// 4 KiB document (temporary, fsync, link, unlink, folder fsync) against
// write + fsync + rename, and gathering 1,000 files by content hash against
// readdir + read + SHA-256.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ftw.h>
#include <openssl/sha.h>

#include <string>
#include <unordered_set>

#include "foundation/fila.h"
#include "ledger/gerencia_grupos.h"
#include "ledger/grupo_documentos.h"

namespace {

// Times storing one document and gathering a thousand, each through the store's classes and again
// through plain file calls on content of the same shape. A benchmark makes its own temporary root,
// works in the DocPendentes folder under it and deletes the whole tree after the loop, so
// preparation and cleanup are not timed. An empty root name stands for a failed mkdtemp, and
// removeTudo deletes nothing for it.
std::string pastaTemporaria() {
    char modelo[] = "/tmp/kovrena-bench-XXXXXX";
    char* d = mkdtemp(modelo);
    return d ? d : "";
}

// remove takes files and empty folders alike. Returning 0 keeps the walk going even when one entry
// could not be deleted.
int removeEntrada(const char* caminho, const struct stat*, int, struct FTW*) {
    remove(caminho);
    return 0;
}

// FTW_DEPTH visits a folder after its contents, since a folder that is not empty cannot be
// removed. FTW_PHYS keeps the walk from following symbolic links out of the tree. The walk holds
// at most 16 descriptors open.
void removeTudo(const std::string& pasta) {
    if (!pasta.empty()) nftw(pasta.c_str(), removeEntrada, 16, FTW_DEPTH | FTW_PHYS);
}

// The two tags take 5 + 6 = 11 characters, so the filler brings the text to exactly 4,096 bytes.
const std::string DOCUMENTO = "<NFe>" + std::string(4096 - 11, 'x') + "</NFe>";

void BM_ArmazenaDocumento4KiB(benchmark::State& state) {
    std::string raiz = pastaTemporaria();
    GrupoDocumentos g;
    g.configurar_diretorio(raiz.c_str(), "DocPendentes");
    std::string doc = DOCUMENTO;
    char parametros[] = "<p/>";
    long i = 0;
    for (auto _ : state) {
        // The counter never restarts within a run, so each iteration stores under a new name:
        // D00000000, D00000001 and so on.
        char nome[32];
        snprintf(nome, sizeof(nome), "D%08ld", i++);
        if (g.inserir_documento(nome, &doc[0], parametros) <= 1) state.SkipWithError("inserir_documento");
    }
    removeTudo(raiz);
}
BENCHMARK(BM_ArmazenaDocumento4KiB);

void BM_GravaFsyncRenomeia4KiB(benchmark::State& state) {
    std::string raiz = pastaTemporaria();
    std::string pasta = raiz + "/DocPendentes";
    mkdir(pasta.c_str(), 0700);
    // The wrapping tags and parameters add 52 bytes, so 4,148 are written.
    std::string conteudo = "<Documento>" + DOCUMENTO + "</Documento><Parametros><p/></Parametros>";
    long i = 0;
    for (auto _ : state) {
        // The one temporary name is free again after each rename, and O_TRUNC empties any file
        // still there.
        std::string temp = pasta + "/tmp";
        char nome[32];
        snprintf(nome, sizeof(nome), "/D%08ld.xml", i++);
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A short write counts as failure. The sync comes before the rename so that the final name
        // does not appear ahead of the content on disk.
        if (fd < 0 || write(fd, conteudo.data(), conteudo.size()) != (ssize_t)conteudo.size() || fsync(fd) != 0)
            state.SkipWithError("write");
        close(fd);
        rename(temp.c_str(), (pasta + nome).c_str());
    }
    removeTudo(raiz);
}
BENCHMARK(BM_GravaFsyncRenomeia4KiB);

std::string pastaComMilDocumentos() {
    std::string raiz = pastaTemporaria();
    std::string pasta = raiz + "/DocPendentes";
    mkdir(pasta.c_str(), 0700);
    for (int i = 0; i < 1000; i++) {
        char nome[32];
        snprintf(nome, sizeof(nome), "/D%08d.xml", i);
        // The index after the document makes each content different. Without it all files would
        // share one hash, and gathering by content would not reach 1,000.
        std::string conteudo = "<Documento>" + DOCUMENTO + std::to_string(i) + "</Documento><Parametros></Parametros>";
        FILE* f = fopen((pasta + nome).c_str(), "wb");
        // Stopping early leaves fewer than 1,000 files, which the count checks of both readers
        // report.
        if (!f) break;
        fwrite(conteudo.data(), 1, conteudo.size(), f);
        fclose(f);
    }
    return raiz;
}

void BM_ReuneMilDocumentos(benchmark::State& state) {
    std::string raiz = pastaComMilDocumentos();
    GerenciaGrupos gg;
    GrupoDocumentos g;
    g.configurar_diretorio(raiz.c_str(), "DocPendentes");
    gg.insereGrupo(&g);
    for (auto _ : state) {
        Fila* l = gg.buscaDocumentos();
        if (Fila::length(l) != 1000) state.SkipWithError("buscaDocumentos");
    }
    removeTudo(raiz);
}
BENCHMARK(BM_ReuneMilDocumentos)->Unit(benchmark::kMillisecond);

void BM_LeituraDiretaMilDocumentos(benchmark::State& state) {
    std::string raiz = pastaComMilDocumentos();
    std::string pasta = raiz + "/DocPendentes";
    // Larger than the biggest file here, 4,147 bytes, so one read call can take a whole file.
    std::string buffer(16384, 0);
    for (auto _ : state) {
        std::unordered_set<std::string> vistos;
        DIR* d = opendir(pasta.c_str());
        // If the folder did not open, the loop ends at once and the empty set fails the count
        // check.
        while (struct dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] == '.') continue;
            int fd = open((pasta + "/" + e->d_name).c_str(), O_RDONLY);
            if (fd < 0) continue;
            ssize_t n = read(fd, &buffer[0], buffer.size());
            close(fd);
            unsigned char h[SHA256_DIGEST_LENGTH];
            // A failed read returns -1, which would become a huge length when cast; it is hashed
            // as zero bytes instead.
            SHA256((const unsigned char*)buffer.data(), n > 0 ? (size_t)n : 0, h);
            // The key is the raw digest, built with an explicit length because it may contain zero
            // bytes.
            vistos.insert(std::string((const char*)h, sizeof(h)));
        }
        if (d) closedir(d);
        if (vistos.size() != 1000) state.SkipWithError("leitura");
    }
    removeTudo(raiz);
}
BENCHMARK(BM_LeituraDiretaMilDocumentos)->Unit(benchmark::kMillisecond);

}  // namespace
