/*
 * Reads, writes, lists and describes files whose names may begin with $BASEDIR or $APPDIR, and
 * also compresses buffers and explains why a folder cannot be used. Names are expanded by
 * caminho_traduzido, so the two directories must be configured before names with those prefixes
 * are used. Whole-file writes meet in gravaArquivo, which fills a temporary file beside the target
 * and renames it into place. Parameters are small files in the base directory, read and written
 * through the same functions. File contents come back in heap buffers that the caller frees.
 */
#include "foundation/arquivos.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include <zlib.h>

#include "foundation/ambiente.h"
#include "foundation/datahora.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"

namespace {

// Expanded name held for the length of one call.
struct Caminho {
    // A null c gives a null nome, so each user checks either the argument or nome before passing
    // it on.
    explicit Caminho(const char* c) : nome(caminho_traduzido(c)) {}
    ~Caminho() { free(nome); }
    // A copy would free the same text twice.
    Caminho(const Caminho&) = delete;
    Caminho& operator=(const Caminho&) = delete;
    char* nome;
};

bool comecaCom(const char* s, const char* prefixo) {
    return strncmp(s, prefixo, strlen(prefixo)) == 0;
}

// The directories in force already end in a separator, so those that follow the prefix are
// dropped.
const char* pulaSeparadores(const char* p) {
    while (*p == '\\' || *p == '/') p++;
    return p;
}

// Local-time text of a file time, in the format of DataHoraToStr.
std::string textoTempo(time_t t) {
    DataHora d;
    LeDataHoraSegundos(&d, t);
    return DataHoraToStr(&d);
}

// Writes all of it, retrying short writes; returns bytes written.
// After a rename, the directory entry itself must reach the disk too.
void sincronizaPasta(const char* arquivo) {
    std::string pasta(arquivo);
    size_t barra = pasta.find_last_of('/');
    // The folder of "a" is ".", that of "/a" is "/" and that of "/x/a" is "/x".
    pasta = barra == std::string::npos ? std::string(".") : (barra == 0 ? std::string("/") : pasta.substr(0, barra));
    int fd = open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the rename has already happened, so a failure here is not reported.
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

size_t escreveTudo(FILE* f, const unsigned char* dados, size_t tamanho) {
    // A partial count is returned as it stands; gravaArquivo compares it with the full length and
    // fails the write.
    size_t escrito = fwrite(dados, 1, tamanho, f);
    if (escrito > 0) {
        fflush(f);
        return escrito;
    }
    // Nothing went through in one go: try smaller chunks, halving on failure.
    size_t bloco = 4096;
    escrito = 0;
    while (escrito < tamanho) {
        size_t n = tamanho - escrito < bloco ? tamanho - escrito : bloco;
        size_t w = fwrite(dados + escrito, 1, n, f);
        fflush(f);
        if (w == 0) {
            // Chunks go from 4096 to 2048 to 1024 bytes as writes fail, and a failure at 1024 ends
            // the loop with what was written so far.
            if (bloco <= 1024) break;
            bloco /= 2;
            continue;
        }
        escrito += w;
    }
    return escrito;
}

}  // namespace

// With a base of "/d/", "$BASEDIR\debug\a.xsd" becomes "/d/debug/a.xsd". Backslashes are turned
// only in names that had a prefix, since elsewhere a backslash is a legal character of a Linux
// file name. The result is a heap copy the caller frees.
char* caminho_traduzido(const char* caminho) {
    if (!caminho) return nullptr;
    std::string r;
    const char* p = caminho;
    bool expandido = false;
    if (comecaCom(p, "$BASEDIR")) {
        const char* base = diretorio_base_padrao();
        // While no base is set the prefix simply disappears, and "$BASEDIR/x" becomes the relative
        // name "x".
        if (base) r += base;
        p = pulaSeparadores(p + 8);
        expandido = true;
    }
    if (comecaCom(p, "$APPDIR")) {
        const char* app = diretorio_app_padrao();
        if (app) r += app;
        p = pulaSeparadores(p + 7);
        expandido = true;
    }
    for (; *p; p++) r += (expandido && *p == '\\') ? '/' : *p;
    return duplica(r.c_str());
}

const char* diretorio_base_padrao() {
    return diretorios().base();
}

const char* diretorio_app_padrao() {
    return diretorios().aplicacao();
}

void configura_diretorio_base_padrao(const char* caminho) {
    diretorios().defineBase(caminho);
}

void configura_diretorio_app_padrao() {
    // The path is taken from the environment in force at this moment, so a replacement must be
    // installed with defineAmbiente before this call.
    diretorios().defineAplicacao(ambienteAtual()->diretorioAplicacao());
}

void cria_diretorio(const char* caminho) {
    Caminho c(caminho);
    if (!c.nome) return;
    struct stat st;
    // Makes only the last folder of the path, so its parent must exist. The result is not
    // reported; existe_diretorio tells whether the folder is there.
    if (stat(c.nome, &st) != 0) mkdir(c.nome, 0700);
}

int existe_diretorio(const char* caminho) {
    Caminho c(caminho);
    if (!c.nome) return 0;
    struct stat st;
    return stat(c.nome, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

void remove_diretorio(const char* caminho) {
    Caminho c(caminho);
    if (c.nome) rmdir(c.nome);
}

// The list is never null; a folder that cannot be read gives an empty one. Names are copied
// because finaliza_contexto_diretorio frees the entries they come from. scandir is given no
// filter, so "." and ".." are in the list too.
Fila* le_diretorio(const char* caminho) {
    Fila* lista = new Fila();
    if (!caminho) return lista;
    contexto_diretorio ctx;
    le_diretorio(&ctx, caminho);
    while (char* nome = entrada_diretorio(&ctx)) lista->put(duplica(nome));
    finaliza_contexto_diretorio(&ctx);
    return lista;
}

int le_diretorio(contexto_diretorio* contexto, const char* caminho) {
    if (!contexto) return -1;
    contexto->entradas = nullptr;
    contexto->proxima = 0;
    // With -1, entrada_diretorio returns null at once and finaliza_contexto_diretorio has no
    // entries to free, so both can be called after a failure.
    contexto->quantidade = -1;
    if (!caminho) return -1;
    Caminho c(caminho);
    contexto->quantidade = scandir(c.nome, &contexto->entradas, nullptr, alphasort);
    if (contexto->quantidade < 0) contexto->entradas = nullptr;
    // Also 0 when the folder could not be read; quantidade is then negative.
    return 0;
}

char* entrada_diretorio(contexto_diretorio* contexto) {
    if (!contexto || contexto->proxima >= contexto->quantidade) return nullptr;
    // Points into the entry itself, so the name is valid only until finaliza_contexto_diretorio.
    return contexto->entradas[contexto->proxima++]->d_name;
}

void finaliza_contexto_diretorio(contexto_diretorio* contexto) {
    if (!contexto) return;
    for (int i = 0; i < contexto->quantidade; i++) free(contexto->entradas[i]);
    free(contexto->entradas);
    contexto->entradas = nullptr;
    contexto->quantidade = -1;
    contexto->proxima = 0;
}

int existe_arquivo(const char* caminho, bool log) {
    if (!caminho) return 0;
    Caminho c(caminho);
    if (log) Logger.loga(Log::APP, Log::INFO, 2, "existe_arquivo %s", c.nome);
    // The test is whether the name opens for reading: a file this process may not read counts as
    // absent, while a folder opens and counts as present. is_arquivo tells the two apart.
    FILE* f = fopen(c.nome, "rb");
    if (!f) {
        if (log) Logger.loga(Log::APP, Log::INFO, 1, "existe_arquivo - nao existe arquivo %s", c.nome);
        return 0;
    }
    fclose(f);
    return 1;
}

char* pega_dados_arquivo(const char* caminho, int* tamanho, bool log) {
    if (tamanho) *tamanho = 0;
    if (!caminho) return nullptr;
    Caminho c(caminho);
    if (log) Logger.loga(Log::APP, Log::INFO, 2, "pega_dados_arquivo %s", c.nome);
    FILE* f = fopen(c.nome, "rb");
    if (!f) {
        if (log) Logger.loga(Log::APP, Log::INFO, 1, "pega_dados_arquivo - nao foi possível abrir o arquivo %s", c.nome);
        return nullptr;
    }
    struct stat st;
    long tam = 0;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) tam = (long)st.st_size;
    // Keeps the length within the int of *tamanho and leaves room for the extra byte.
    if (tam < 0 || tam >= 0x7fffffffL) {
        fclose(f);
        return nullptr;
    }
    // The zeroed extra byte ends the data with a NUL, so text can be used as a string. Anything
    // that is not a regular file has tam 0 here and yields an empty buffer, not null.
    char* dados = (char*)calloc((size_t)tam + 1, 1);
    if (!dados) {
        fclose(f);
        return nullptr;
    }
    size_t lido = tam > 0 ? fread(dados, 1, (size_t)tam, f) : 0;
    fclose(f);
    if (tamanho) *tamanho = (int)lido;
    return dados;
}

char* pega_dados_arquivo_privado(const char* caminho, int* tamanho) {
    if (tamanho) *tamanho = 0;
    if (!caminho) return nullptr;
    Caminho c(caminho);
    // O_NOFOLLOW refuses a link as the last part of the name. O_NONBLOCK keeps the open from
    // waiting on a pipe without a writer, which the type check below then turns away.
    int fd = open(c.nome, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    // Asked of the open descriptor, so the answer is about the very file that is read, even if the
    // name changes meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 0x7fffffffL) {
        close(fd);
        return nullptr;
    }
    char* dados = (char*)calloc((size_t)st.st_size + 1, 1);
    size_t lido = 0;
    while (dados && lido < (size_t)st.st_size) {
        ssize_t n = read(fd, dados + lido, (size_t)st.st_size - lido);
        if (n < 0 && errno == EINTR) continue;
        // A count of 0 means the file shrank after fstat; *tamanho then holds the smaller length.
        if (n <= 0) break;
        lido += (size_t)n;
    }
    close(fd);
    if (dados && tamanho) *tamanho = (int)lido;
    return dados;
}

// A write either reaches the file whole or counts as failed (0): callers
// compare the result with the length they asked for.
namespace {

// The file a name finally stands for, following symbolic links (also one
// whose target does not exist yet, which the write then creates). False for
// a loop or a chain too long to follow.
bool resolveLigacoes(const std::string& nome, std::string* alvo) {
    std::string atual = nome;
    // The bound ends a loop such as a -> b -> a.
    for (int saltos = 0; saltos < 40; saltos++) {
        struct stat st;
        // A name that lstat cannot find ends the chain too: it is the file still to be created.
        if (lstat(atual.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *alvo = atual;
            return true;
        }
        // st_size of a link is the length of its target, but some file systems report 0, and then
        // 4096 bytes are used. A target that fills the whole buffer may have been cut, so it is
        // refused.
        std::vector<char> b((size_t)(st.st_size > 0 ? st.st_size : 4095) + 1);
        ssize_t n = readlink(atual.c_str(), b.data(), b.size());
        if (n <= 0 || (size_t)n >= b.size()) return false;
        std::string destino(b.data(), (size_t)n);
        if (destino[0] != '/') {
            size_t barra = atual.find_last_of('/');
            // A relative target counts from the folder of the link: /a/b pointing to c leads to
            // /a/c.
            if (barra != std::string::npos) destino = atual.substr(0, barra + 1) + destino;
        }
        atual = destino;
    }
    return false;
}

}  // namespace

bool caminho_resolvido(const char* caminho, std::string* real) {
    if (!caminho || !real) return false;
    Caminho c(caminho);
    std::string alvo;
    if (!c.nome || !*c.nome || !resolveLigacoes(c.nome, &alvo)) return false;
    // realpath needs the whole path to exist, so a file still to be made is resolved through its
    // folder. If /d is a link to /e, the missing /d/new gives /e/new.
    char* r = realpath(alvo.c_str(), nullptr);
    if (!r) {
        // Not there yet: the folder it would be made in, and its name.
        const size_t barra = alvo.find_last_of('/');
        const std::string pasta = barra == std::string::npos ? "." : barra == 0 ? "/" : alvo.substr(0, barra);
        const std::string nome = barra == std::string::npos ? alvo : alvo.substr(barra + 1);
        // None of these can be the name of a new file.
        if (nome.empty() || nome == "." || nome == "..") return false;
        r = realpath(pasta.c_str(), nullptr);
        if (!r) return false;
        std::string p = r;
        free(r);
        *real = (p.size() > 1 ? p + "/" : p) + nome;
        return true;
    }
    *real = r;
    free(r);
    return true;
}

namespace {

// A new name beside the target, created here; the mode is masked by the
// process's umask as any new file's is.
int criaTemporario(const std::string& alvo, mode_t modo, std::string* nome) {
    static std::atomic<unsigned> contador{0};
    for (int tentativa = 0; tentativa < 100; tentativa++) {
        char sufixo[64];
        // Process number, counter and time make a clash unlikely; O_EXCL settles it, since the
        // open fails if the name is taken.
        snprintf(sufixo, sizeof sufixo, ".tmp%ld.%u.%lx", (long)getpid(), contador.fetch_add(1),
                 (unsigned long)time(nullptr));
        *nome = alvo + sufixo;
        int fd = open(nome->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
        // Only a taken name is worth another try; any other error would just repeat.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int gravaArquivo(const char* caminho, const void* dados, int tamanho, bool sincroniza, bool privado) {
    if (!caminho || !dados) return 0;
    Caminho c(caminho);
    Logger.loga(Log::APP, Log::INFO, 2, "grava_dados_arquivo %s", c.nome);
    // With tamanho zero or less, dados must be text ended by a NUL, as strlen measures it.
    size_t n = tamanho > 0 ? (size_t)tamanho : strlen((const char*)dados);
    if (n > 0x7fffffff) return 0;

    // An owner-only file replaces whatever has its name, a link included;
    // any other is written where the name leads, as the host set it up.
    std::string alvo = c.nome;
    if (!privado && !resolveLigacoes(c.nome, &alvo)) {
        Logger.loga(Log::APP, Log::INFO, 1, "grava_dados_arquivo - nao foi possível criar o arquivo %s", c.nome);
        return 0;
    }

    // Something that is not a regular file (a device, a pipe) is written in
    // place; a file goes through a temporary copy renamed over it, so a crash
    // or a full disk never leaves it half written.
    // An owner-only file looks at the name itself: a link there, whatever
    // it names (a device, a folder), is replaced like a file.
    struct stat st;
    bool existe = (privado ? lstat(alvo.c_str(), &st) : stat(alvo.c_str(), &st)) == 0;
    if (existe && !S_ISREG(st.st_mode) && !(privado && S_ISLNK(st.st_mode))) {
        FILE* f = fopen(alvo.c_str(), "wb");
        if (!f) {
            Logger.loga(Log::APP, Log::INFO, 1, "grava_dados_arquivo - nao foi possível criar o arquivo %s", c.nome);
            return 0;
        }
        size_t w = escreveTudo(f, (const unsigned char*)dados, n);
        bool ok = w == n && fflush(f) == 0 && !ferror(f);
        ok = (fclose(f) == 0) && ok;
        return ok ? (int)n : 0;
    }

    std::string temporario;
    // A private file or a replacement starts as 0600, so nobody else can open the new content
    // before the old mode is put back. A new ordinary file gets 0666 less the umask.
    int fd = criaTemporario(alvo, privado || existe ? 0600 : 0666, &temporario);
    bool ok = fd >= 0;
    // A file that exists keeps its owner and mode, as a rewrite in place would.
    if (ok && existe && !privado) {
        // The owner comes before the mode because a change of owner can clear the set-user-ID and
        // set-group-ID bits. Losing the owner is only logged, while losing the mode fails the
        // write.
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
            Logger.loga(Log::APP, Log::INFO, 1, "grava_dados_arquivo - dono de %s nao mantido", c.nome);
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    }
    FILE* f = ok ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        // fdopen did not take the descriptor over, so it is closed here and the empty temporary
        // file removed.
        if (fd >= 0) {
            close(fd);
            unlink(temporario.c_str());
        }
        Logger.loga(Log::APP, Log::INFO, 1, "grava_dados_arquivo - nao foi possível criar o arquivo %s", c.nome);
        return 0;
    }
    size_t escrito = escreveTudo(f, (const unsigned char*)dados, n);
    // fflush hands the buffered bytes to the kernel before fsync sends them to the disk. Both come
    // before the rename, so that after a crash the name does not lead to content that was never
    // stored.
    ok = escrito == n && fflush(f) == 0 && !ferror(f) && (!sincroniza || fsync(fileno(f)) == 0);
    // fclose comes first in the expression so that it runs even after a failure; its own error
    // counts as well.
    ok = (fclose(f) == 0) && ok;
    // rename swaps the name in one step, but only within one file system, which is why the
    // temporary file is made beside the target.
    if (!ok || rename(temporario.c_str(), alvo.c_str()) != 0) {
        // The old content, if any, is untouched.
        unlink(temporario.c_str());
        Logger.loga(Log::APP, Log::INFO, 1, "grava_dados_arquivo - falha ao gravar o arquivo %s", c.nome);
        return 0;
    }
    if (sincroniza) sincronizaPasta(alvo.c_str());
    return (int)n;
}

}  // namespace

// Follows links and keeps the owner and mode of an existing file.
int grava_dados_arquivo(const char* caminho, const void* dados, int tamanho) {
    return gravaArquivo(caminho, dados, tamanho, true, false);
}

// The file ends up as 0600 whatever its mode was before, and a link with this name is replaced,
// not followed.
int grava_dados_arquivo_privado(const char* caminho, const void* dados, int tamanho) {
    return gravaArquivo(caminho, dados, tamanho, true, true);
}

int grava_dados_arquivo_sem_sincronia(const char* caminho, const void* dados, int tamanho) {
    // Private as well; only the two fsync steps are left out, so a power cut soon after may lose
    // the new content.
    return gravaArquivo(caminho, dados, tamanho, false, true);
}

// Writes over the old copy in place, with no temporary file and no fsync, so an interrupted call
// can leave a mixture of old and new.
int grava_copia_depuracao(const char* caminho, const void* dados, int tamanho) {
    if (!caminho || !dados || tamanho < 0) return 0;
    Caminho c(caminho);
    if (!c.nome) return 0;
    size_t total = tamanho > 0 ? (size_t)tamanho : strlen((const char*)dados), feito = 0;
    if (total > 0x7fffffff) return 0;
    // Opened without O_TRUNC, so the old content stays until fstat has shown a regular file. The
    // extra bytes are cut at the end: 600 bytes over an old 900 end with ftruncate to 600.
    int fd = open(c.nome, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A copy left by an older release may be readable by others.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0600) == 0;
    while (ok && feito < total) {
        ssize_t n = pwrite(fd, (const char*)dados + feito, total - feito, (off_t)feito);
        if (n <= 0) ok = false;
        else feito += (size_t)n;
    }
    if (ok && st.st_size > (off_t)total) ok = ftruncate(fd, (off_t)total) == 0;
    if (fd >= 0) close(fd);
    if (!ok) Logger.loga(Log::APP, Log::ERRO, 0, "grava_copia_depuracao - falha ao gravar %s", c.nome);
    return ok ? (int)total : 0;
}

// Appends whole or not at all: a short append is cut back to the old size.
int anexa_dados_arquivo(const char* caminho, const void* dados, int tamanho) {
    if (!caminho || !dados) return 0;
    Caminho c(caminho);
    size_t n = tamanho > 0 ? (size_t)tamanho : strlen((const char*)dados);
    if (n > 0x7fffffff) return 0;
    FILE* f = fopen(c.nome, "a");
    if (!f) return 0;
    struct stat st;
    bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    // The size to go back to if the append falls short; only a regular file can be cut back.
    off_t antes = regular ? st.st_size : 0;
    size_t w = fwrite(dados, 1, n, f);
    bool ok = w == n && fflush(f) == 0 && !ferror(f);
    if (!ok && regular && ftruncate(fileno(f), antes) != 0) {
        Logger.loga(Log::APP, Log::INFO, 1, "anexa_dados_arquivo - falha ao desfazer o acrescimo em %s", c.nome);
    }
    ok = (fclose(f) == 0) && ok;
    return ok ? (int)n : 0;
}

int move_arquivo(const char* de, const char* para) {
    if (!de || !para) return -1;
    Caminho a(de), b(para);
    // Returns what rename does, 0 for success and -1 for failure, unlike the functions here that
    // return 1 for success. An existing target is replaced, and both names must be on the same
    // file system.
    return rename(a.nome, b.nome);
}

int remove_arquivo(const char* caminho) {
    if (!caminho) return 0;
    Caminho c(caminho);
    Logger.loga(Log::APP, Log::INFO, 2, "remove_arquivo %s", c.nome);
    // For a link, this removes the link and leaves its target.
    return unlink(c.nome) == 0 ? 1 : 0;
}

int is_arquivo(const char* caminho) {
    if (!caminho) return 0;
    Caminho c(caminho);
    struct stat st;
    return stat(c.nome, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

char* modificacao_arquivo(const char* caminho) {
    if (!caminho) return nullptr;
    Caminho c(caminho);
    struct stat st;
    if (stat(c.nome, &st) != 0) return nullptr;
    return duplica(textoTempo(st.st_mtime).c_str());
}

char* imprime_propriedades_arquivo(const char* caminho) {
    if (!caminho) return nullptr;
    Caminho c(caminho);
    struct stat st;
    if (stat(c.nome, &st) != 0) return nullptr;
    char* r = (char*)calloc(1000, 1);
    if (!r) return nullptr;
    snprintf(r, 1000, "Criação: %s - Modif.: %s - Acesso: %s", textoTempo(st.st_ctime).c_str(),
             textoTempo(st.st_mtime).c_str(), textoTempo(st.st_atime).c_str());
    return r;
}

int arquivosXsdValidacaoExistem() {
    // All three files must be there. caminho_traduzido turns these backslashes into '/'.
    return existe_arquivo("$BASEDIR\\debug\\leiauteNFe_v4.00.xsd", false) &&
                   existe_arquivo("$BASEDIR\\debug\\tiposBasico_v4.00.xsd", false) &&
                   existe_arquivo("$BASEDIR\\debug\\xmldsig-core-schema_v1.01.xsd", false)
               ? 1
               : 0;
}

int arquivosXsdValidacaoNFSeExistem() {
    return existe_arquivo("$BASEDIR\\debug\\RecepcaoRPSEnvio.xsd", false);
}

namespace {
// Parameter names become part of a file name: keep them to plain names.
bool nomeParametroValido(const char* nome) {
    // "nfe.serie-1" passes; "a/b", "a..b" and an empty name do not, so a parameter cannot lead out
    // of the base directory.
    if (!nome || !*nome) return false;
    for (const char* p = nome; *p; p++) {
        unsigned char ch = (unsigned char)*p;
        if (!(isalnum(ch) || ch == '_' || ch == '-' || ch == '.')) return false;
    }
    return strstr(nome, "..") == nullptr;
}
std::string nomeRegistro(const char* nome) {
    return std::string("$BASEDIR/kvfreg_") + nome;
}
}  // namespace

char* leParamRegistroArquivo(const char* nome) {
    if (!nomeParametroValido(nome)) return nullptr;
    return pega_dados_arquivo(nomeRegistro(nome).c_str(), nullptr, true);
}

char* leParamRegistro(const char* nome) {
    char* valor = leParamRegistroArquivo(nome);
    if (!valor) return nullptr;
    Logger.loga(Log::APP, Log::INFO, 2, "leParamRegistro A nome=%s valor=%s", nome, valor);
    return strim(valor);
}

int escreveParamRegistroArquivo(const char* nome, const char* valor) {
    if (!nomeParametroValido(nome) || !valor) return 0;
    // Length 0 makes gravaArquivo measure the value with strlen.
    return grava_dados_arquivo(nomeRegistro(nome).c_str(), valor, 0);
}

int EscreveRegistro(const char*, const char*, const char*) { return 0; }
int ApagaRegistro(const char*, const char*) { return 0; }

unsigned long zipmsg(const unsigned char* dados, unsigned long tamanho, unsigned char** saida) {
    if (!saida) return 0;
    *saida = nullptr;
    if (!dados) return 0;
    // The largest size the compressed data can take, so compress2 does not run out of room; it
    // then lowers limite to the size really used.
    uLongf limite = compressBound(tamanho);
    unsigned char* r = (unsigned char*)malloc(limite ? limite : 1);
    if (!r) return 0;
    if (compress2(r, &limite, dados, tamanho, 6) != Z_OK) {
        free(r);
        return 0;
    }
    *saida = r;
    return limite;
}

// The original length is not known beforehand, so the output is gathered in blocks: 40000 bytes
// arrive as 16384, 16384 and 7232. The result has an extra NUL that the returned length does not
// count.
unsigned long dzipmsg(const unsigned char* dados, unsigned long tamanho, unsigned char** saida) {
    if (!saida) return 0;
    *saida = nullptr;
    if (!dados || tamanho == 0) return 0;
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK) return 0;
    std::string r;
    unsigned char bloco[16384];
    z.next_in = const_cast<unsigned char*>(dados);
    z.avail_in = (uInt)tamanho;
    int rc;
    // Goes on while input remains or the last block came out full, since a full block may mean
    // that zlib still holds output.
    do {
        z.next_out = bloco;
        z.avail_out = sizeof(bloco);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return 0;
        }
        r.append((const char*)bloco, sizeof(bloco) - z.avail_out);
    } while (rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    // The input ended before the stream did; cut data is refused, not returned in part.
    if (rc != Z_STREAM_END) return 0;
    unsigned char* out = (unsigned char*)malloc(r.size() + 1);
    if (!out) return 0;
    memcpy(out, r.data(), r.size());
    out[r.size()] = 0;
    *saida = out;
    return r.size();
}

// Looks for the most telling cause first: a part of the path that is not a folder, then a folder
// without write permission, then the error number given. With only a writable /a present, "/a/b/c"
// and ENOENT give "/a/b/c: arquivo ou pasta inexistente".
char* motivo_pasta_indisponivel(const char* pasta, int erro, bool espanhol) {
    std::string caminho = pasta ? pasta : "";
    while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
    // The deepest part of the path that exists.
    std::string existente = caminho;
    struct stat st;
    // For /a/b/c with only /a present, tries /a/b and then /a. A relative name with no '/' left
    // ends as empty.
    while (!existente.empty() && stat(existente.c_str(), &st) != 0) {
        size_t barra = existente.find_last_of('/');
        if (barra == std::string::npos) existente.clear();
        else existente = barra == 0 ? "/" : existente.substr(0, barra);
    }
    std::string r;
    const char* semPermissao = espanhol ? "sin permiso de escritura en " : "sem permissão de escrita em ";
    // st is filled whenever existente is not empty, because the loop then ended on a stat that
    // succeeded.
    if (!existente.empty() && !S_ISDIR(st.st_mode)) {
        r = existente + (espanhol ? " no es una carpeta" : " não é uma pasta");
    } else if (!existente.empty() && access(existente.c_str(), W_OK | X_OK) != 0) {
        // Saved at once, since building the text may change errno.
        const int e = errno;
        r = semPermissao + existente + " (" + causaSistema(e, espanhol) + ")";
    } else if (erro == EACCES || erro == EPERM || erro == EROFS) {
        r = semPermissao + caminho + " (" + causaSistema(erro, espanhol) + ")";
    } else {
        r = caminho + ": " +
            (erro != 0 ? causaSistema(erro, espanhol) : espanhol ? "carpeta no disponible" : "pasta indisponível");
    }
    return duplica(r.c_str());
}
