/*
 * Protects values with AES-128-ECB under a deployment key, and turns PKCS#12 bundles into PEM
 * keys, certificate files, signatures and digests. The protection key and the pass phrase of the
 * private key file sit in one process-wide Segredos, loaded on first use under a mutex and copied
 * out to whoever needs them. Encryption uses the key in force; decryption tries that key first and
 * then the built-in one, judging by the shape of the result. A generation counter rises when the
 * secrets are dropped, so that later reads and warnings can tell one state from the next. Texts
 * and blocks built here pass to the caller, who frees them.
 */
#include "foundation/criptografia.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/digitos.h"
#include "foundation/log.h"

const char* const ARQUIVO_CHAVE_PROTECAO = "chave_protecao";
const char* const ARQUIVO_SENHA_CHAVE_PRIVADA = "senha_chave_privada";

namespace {

// ---------------------------------------------------------------------------
// Providers and digests

// Old PKCS#12 bundles (RC2, 3DES with SHA-1 MACs) need the legacy provider,
// and loading only "legacy" would switch off "default": load both, once.
OSSL_PROVIDER* provedorPadrao = NULL;
OSSL_PROVIDER* provedorLegado = NULL;

// Callers run this before they use OpenSSL; after the first time it costs only the check of the
// once flag. A provider that does not load leaves a NULL handle and stops nothing here, so only
// algorithms that need it fail later.
void carregaProvedores() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                            NULL);
        provedorPadrao = OSSL_PROVIDER_load(NULL, "default");
        provedorLegado = OSSL_PROVIDER_load(NULL, "legacy");
    });
}

// The values index tabelaDigests, so they must stay 0 to 2 and match the slots filled in
// algoritmoDigest.
enum Algoritmo { ALG_MD5 = 0, ALG_SHA1, ALG_SHA256 };

// Fetched once: an implicit fetch on every digest costs more than hashing a
// short text.
const EVP_MD* tabelaDigests[3];

// The providers must be loaded before the fetches, hence the call inside the once block. A fetch
// that fails leaves NULL in its slot for the life of the process, since the block does not run
// again; calculaDigest checks for that.
const EVP_MD* algoritmoDigest(Algoritmo qual) {
    static std::once_flag uma;
    std::call_once(uma, [] {
        carregaProvedores();
        tabelaDigests[ALG_MD5] = EVP_MD_fetch(NULL, "MD5", NULL);
        tabelaDigests[ALG_SHA1] = EVP_MD_fetch(NULL, "SHA1", NULL);
        tabelaDigests[ALG_SHA256] = EVP_MD_fetch(NULL, "SHA256", NULL);
    });
    return tabelaDigests[qual];
}

// Digest into a zero-filled block of `bloco` bytes; NULL on failure.
unsigned char* calculaDigest(Algoritmo qual, const void* dados, int tamanho, size_t bloco) {
    // Empty input is valid even with a NULL pointer; only NULL with a positive length, or a
    // negative length, is refused.
    if (tamanho < 0 || (dados == NULL && tamanho > 0)) return NULL;
    const EVP_MD* md = algoritmoDigest(qual);
    if (md == NULL) return NULL;
    // bloco must be at least the digest's length: MD5 is called with exactly 16, while SHA-1 (20
    // bytes) and SHA-256 (32) get 65, so zero bytes follow the digest there.
    unsigned char* saida = static_cast<unsigned char*>(calloc(1, bloco));
    if (saida == NULL) return NULL;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int n = 0;
    // The chain stops at the first failure, and the context is freed on either outcome. The empty
    // string stands in for a NULL dados, so the update gets a real pointer with length 0.
    bool ok = ctx != NULL && EVP_DigestInit_ex(ctx, md, NULL) == 1 &&
              EVP_DigestUpdate(ctx, dados == NULL ? "" : dados, static_cast<size_t>(tamanho)) == 1 &&
              EVP_DigestFinal_ex(ctx, saida, &n) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        free(saida);
        return NULL;
    }
    return saida;
}

// ---------------------------------------------------------------------------
// Secrets of the deployment

// Built-in defaults. A deployment replaces them with an environment variable
// or a root-only file in the application directory; values protected under
// one key are readable only under the same key.
const uint64_t chavePadraoAlta = 0xb6f054aa311b1e5aULL;
// The second half of the built-in key. Changing either half makes values already protected under
// the built-in key unreadable.
const uint64_t chavePadraoBaixa = 0x29d873e537c709ebULL;
const char* const senhaPadrao = "ATnEvg/hcgR4mTEFz7g";

const char* const variavelChave = "KOVRENA_CHAVE_PROTECAO";
const char* const arquivoChave = ARQUIVO_CHAVE_PROTECAO;
const char* const variavelSenha = "KOVRENA_SENHA_CHAVE_PRIVADA";
const char* const arquivoSenha = ARQUIVO_SENHA_CHAVE_PRIVADA;

// Where the protection key in use came from.
enum OrigemChave { CHAVE_NENHUMA, CHAVE_VARIAVEL, CHAVE_ARQUIVO, CHAVE_EMBUTIDA };

// carregados says that loading was attempted; chaveValida and senhaValida say whether each result
// can be used. A configured but unusable key is therefore remembered as such, and is not looked up
// again on every call.
struct Segredos {
    bool carregados = false;
    bool chaveValida = false;
    OrigemChave origem = CHAVE_NENHUMA;
    std::string pastaChave;   // the application directory the key was taken for
    unsigned char chave[16] = {0};
    bool senhaValida = false;
    std::string senha;

    // Wipes before clearing, because clear() only resets the length and leaves the characters in
    // memory. The caller holds mutexSegredos and raises geracaoSegredos itself.
    void esquece() {
        OPENSSL_cleanse(chave, sizeof chave);
        if (!senha.empty()) OPENSSL_cleanse(&senha[0], senha.size());
        senha.clear();
        carregados = chaveValida = senhaValida = false;
        origem = CHAVE_NENHUMA;
        pastaChave.clear();
    }
};

// Function-local statics, so the mutex exists at its first use whatever the order of static
// initialisation. The call that sets refeitaNoFilho runs once, after m is constructed.
std::mutex& mutexSegredos() {
    static std::mutex m;
    static const bool refeitaNoFilho = recriaSempreNoFilho(m);
    (void)refeitaNoFilho;
    return m;
}

// Use the returned reference only while holding mutexSegredos; the struct has no locking of its
// own.
Segredos& segredos() {
    static Segredos* s = new Segredos();   // never destroyed: usable until the very end
    return *s;
}

// Strips blanks, tabs and line ends from both ends: " ab\n" has ini 1 and fim 2, which gives the
// two characters "ab". A text of nothing else gives an empty string.
std::string apara(const std::string& texto) {
    size_t ini = texto.find_first_not_of(" \t\r\n");
    if (ini == std::string::npos) return std::string();
    size_t fim = texto.find_last_not_of(" \t\r\n");
    return texto.substr(ini, fim - ini + 1);
}

// Reads a secret file of the application directory. 0: absent; 1: read;
// -1: present but unusable (not a regular file, not owned by root or open to
// group or others, unreadable).
int leArquivoSegredo(const char* nome, std::string& conteudo) {
    // The name is joined without a separator, so diretorioAplicacao() has to end in a slash.
    std::string caminho = std::string(ambienteAtual()->diretorioAplicacao()) + nome;
    // With O_NOFOLLOW a symbolic link under this name makes open fail with an error other than
    // ENOENT, so it counts as present but unusable, not as absent.
    int fd = open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is "absent". A permission error, for one, must give -1: a 0 would
        // lead carregaChave to try to make a new key where one already exists.
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        Logger.loga(Log::APP, Log::ERRO, 1, "Arquivo de segredo %s ilegível (errno=%d)", caminho.c_str(), errno);
        return -1;
    }
    // The checks use the open descriptor, so they apply to the very file that is read below, even
    // if the path is replaced meanwhile. Mode 0640 gives 040 against the mask 077 and is refused;
    // 0600 and 0400 give 0 and pass.
    struct stat st;
    // The library makes the key file as the user it runs as, so that user
    // may own it as well as root; nobody else may read it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & 077) != 0 || st.st_size > 4096) {
        close(fd);
        Logger.loga(Log::APP, Log::ERRO, 1,
                    "Arquivo de segredo %s ignorado: deve ser do root ou do usuário do processo e legível só por ele",
                    caminho.c_str());
        return -1;
    }
    // One byte more than the 4096 accepted above, and the read asks for at most 4096. No
    // terminator is needed, since the text is assigned by length.
    char buffer[4097];
    ssize_t lidos = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (lidos < 0) {
        Logger.loga(Log::APP, Log::ERRO, 1, "Arquivo de segredo %s ilegível", caminho.c_str());
        return -1;
    }
    conteudo.assign(buffer, static_cast<size_t>(lidos));
    // The stack copy is wiped; the caller is left with the one in conteudo.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return 1;
}

// Exactly 32 digits of either case, two to a byte with the high one first: "1f" gives 1, then 1 *
// 16 + 15 = 31. A bad digit halfway leaves the earlier bytes already written, so the caller must
// not use chave after false.
bool hexParaChave(const std::string& texto, unsigned char chave[16]) {
    if (texto.size() != 32) return false;
    for (int i = 0; i < 16; i++) {
        int v = 0;
        for (int k = 0; k < 2; k++) {
            char c = texto[2 * i + k];
            int d = (c >= '0' && c <= '9') ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        chave[i] = static_cast<unsigned char>(v);
    }
    return true;
}

// Writes both halves high byte first by shifting (56, 48, ... 0), so the key bytes are the same on
// machines of either byte order.
void chaveEmbutida(unsigned char chave[16]) {
    for (int i = 0; i < 8; i++) {
        chave[i] = static_cast<unsigned char>(chavePadraoAlta >> (56 - 8 * i));
        chave[8 + i] = static_cast<unsigned char>(chavePadraoBaixa >> (56 - 8 * i));
    }
}

// Makes the deployment's key file: 16 random bytes as 32 hexadecimal digits,
// owner-only, written whole and durable before it appears under its name
// (a key lost after values were protected under it loses those values).
// Linked rather than renamed, so of two processes starting at once the
// second keeps the first one's key. 1: made; 0: another process made it
// first; -1: it could not be made.
int criaArquivoChave(std::string& texto) {
    // The directory is kept on its own as well, because it is opened further down to make the new
    // name durable.
    std::string pasta = ambienteAtual()->diretorioAplicacao();
    std::string caminho = pasta + arquivoChave;
    unsigned char bytes[16];
    carregaProvedores();
    if (RAND_bytes(bytes, sizeof bytes) != 1) return -1;
    static const char hex[] = "0123456789abcdef";
    // Thirty-three line ends: the digits overwrite the first 32 and the last one stays, so the
    // file ends in a newline. The resize at the end takes it off again for the caller.
    texto.assign(33, '\n');
    for (int i = 0; i < 16; i++) {
        texto[2 * i] = hex[bytes[i] >> 4];
        texto[2 * i + 1] = hex[bytes[i] & 0x0F];
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    // The temporary file sits beside its target because a hard link cannot cross file systems.
    std::string modelo = caminho + ".XXXXXX";
    int fd = mkstemp(&modelo[0]);   // mode 0600
    if (fd < 0) return -1;
    // One write is expected to take all 33 bytes; a short one counts as failure, so a truncated
    // key never gets its final name.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size()) &&
              fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    int resultado = -1;
    if (ok) {
        // link fails with EEXIST when the name is taken and never replaces the file there, which
        // is how the loser of the race finds out.
        if (link(modelo.c_str(), caminho.c_str()) == 0) {
            resultado = 1;
            // Syncing the directory makes the new entry itself durable. A failure here is ignored:
            // the file exists by now and the key counts as made.
            int dir = open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                fsync(dir);
                close(dir);
            }
        } else if (errno == EEXIST) {
            resultado = 0;
        }
    }
    // carregaChave prints errno when this function returns -1, and unlink could overwrite it.
    // After a successful link the unlink removes just the temporary name; the content remains
    // under the final one.
    int erro = errno;
    unlink(modelo.c_str());
    errno = erro;
    texto.resize(32);
    return resultado;
}

// Looks in order at the environment variable, the key file, a newly made key file and the built-in
// key. Expects s fresh or just forgotten: a return without setting chaveValida leaves protection
// off, and chaveProtecao then answers false.
void carregaChave(Segredos& s) {
    std::string texto;
    const char* origem = NULL;
    const char* ambiente = getenv(variavelChave);
    // A variable that is set but empty counts as not set.
    if (ambiente != NULL && *ambiente) {
        texto = apara(ambiente);
        origem = variavelChave;
        s.origem = CHAVE_VARIAVEL;
    } else {
        int r = leArquivoSegredo(arquivoChave, texto);
        if (r < 0) return;   // a configured key that cannot be used: no protection at all
        if (r == 0) {
            // None set up: this deployment gets its own key. Made by another
            // process meanwhile: read that one.
            r = criaArquivoChave(texto);
            if (r == 1) {
                Logger.loga(Log::APP, Log::INFO, 0, "Chave de proteção criada em %s%s",
                            ambienteAtual()->diretorioAplicacao(), arquivoChave);
            } else if (r == 0) {
                r = leArquivoSegredo(arquivoChave, texto);
                if (r < 0) return;
            } else {
                Logger.loga(Log::APP, Log::ERRO, 0,
                            "Não foi possível criar a chave de proteção em %s%s (%s): valores protegidos com a "
                            "chave embutida até que ela exista",
                            ambienteAtual()->diretorioAplicacao(), arquivoChave, strerror(errno));
                // Zero skips the block below, so origem stays NULL and the built-in key is chosen.
                r = 0;
            }
        }
        // From here r > 0 means that texto holds the key of a file, whether read or just made.
        if (r > 0) {
            texto = apara(texto);
            origem = arquivoChave;
            s.origem = CHAVE_ARQUIVO;
        }
    }
    // origem serves twice: NULL selects the built-in key, and otherwise it names the source in the
    // error message. A malformed key does not fall back to the built-in one, since values would
    // then be written under a key nobody chose.
    if (origem == NULL) {
        chaveEmbutida(s.chave);
        s.chaveValida = true;
        s.origem = CHAVE_EMBUTIDA;
    } else if (hexParaChave(texto, s.chave)) {
        s.chaveValida = true;
    } else {
        // hexParaChave may have filled part of the key before it met a bad digit.
        OPENSSL_cleanse(s.chave, sizeof s.chave);
        Logger.loga(Log::APP, Log::ERRO, 1, "Chave de proteção em %s inválida: são esperados 32 dígitos hexadecimais",
                    origem);
    }
    if (!texto.empty()) OPENSSL_cleanse(&texto[0], texto.size());
}

// Takes the pass phrase from the variable, then the file, then the default. Unlike the key it is
// not trimmed, so blanks at either end belong to it.
void carregaSenha(Segredos& s) {
    const char* ambiente = getenv(variavelSenha);
    if (ambiente != NULL && *ambiente) {
        s.senha = ambiente;
        s.senhaValida = true;
        return;
    }
    std::string texto;
    int r = leArquivoSegredo(arquivoSenha, texto);
    // A file that is present but unusable leaves senhaValida false; the default is used only when
    // there is no file.
    if (r < 0) return;
    if (r == 0) {
        s.senha = senhaPadrao;
        s.senhaValida = true;
        return;
    }
    // Only the first line counts: "abc\r\nxyz" gives "abc". Without a line end fim is npos and
    // substr takes the whole text.
    size_t fim = texto.find_first_of("\r\n");
    s.senha = texto.substr(0, fim);
    if (!texto.empty()) OPENSSL_cleanse(&texto[0], texto.size());
    if (s.senha.empty())
        Logger.loga(Log::APP, Log::ERRO, 1, "Senha da chave privada em %s vazia", arquivoSenha);
    else
        s.senhaValida = true;
}

// Goes up each time the secrets are forgotten. Atomic because it is also read without holding
// mutexSegredos.
std::atomic<unsigned long> geracaoSegredos{0};

// Loads the secrets unless they are already loaded for the current directory; the caller holds
// mutexSegredos. The first load leaves the generation as it is, while a change of directory drops
// the old secrets and raises it.
void garanteSegredos(Segredos& s) {
    // The key file belongs to the application directory: another directory
    // (a test's, or a reconfigured one) has its own key.
    const char* pasta = ambienteAtual()->diretorioAplicacao();
    if (s.carregados && s.pastaChave == (pasta ? pasta : "")) return;
    if (s.carregados) {
        s.esquece();
        geracaoSegredos++;
    }
    // Set after esquece, which clears it. A NULL directory is remembered as an empty string.
    s.pastaChave = pasta ? pasta : "";
    carregaChave(s);
    carregaSenha(s);
    // Set even when a load failed, so a bad file is not read and logged again on every call. The
    // next attempt comes after a change of directory or once the secrets have been forgotten.
    s.carregados = true;
}

// Copies the protection key; false when the configured key is unusable.
bool chaveProtecao(unsigned char chave[16], OrigemChave* origem = NULL) {
    std::lock_guard<std::mutex> trava(mutexSegredos());
    Segredos& s = segredos();
    garanteSegredos(s);
    if (!s.chaveValida) return false;
    // Copied under the lock, so another thread may forget or reload the secrets while the caller
    // works. The caller wipes its copy.
    memcpy(chave, s.chave, 16);
    if (origem) *origem = s.origem;
    return true;
}

// The counterpart of chaveProtecao for the pass phrase. The caller's copy is to be wiped with
// limpaTexto.
bool senhaChavePrivada(std::string& senha) {
    std::lock_guard<std::mutex> trava(mutexSegredos());
    Segredos& s = segredos();
    garanteSegredos(s);
    if (!s.senhaValida) return false;
    senha = s.senha;
    return true;
}

// OPENSSL_cleanse is used because a plain memset before release may be optimised away.
void limpaTexto(std::string& texto) {
    if (!texto.empty()) OPENSSL_cleanse(&texto[0], texto.size());
    texto.clear();
}

// Frees a heap text that held secret material.
void liberaSegredo(char* texto) {
    // The length comes from strlen, so the text must end in a NUL; copiaBio provides one through
    // its zero-filled extra bytes.
    if (texto == NULL) return;
    OPENSSL_cleanse(texto, strlen(texto));
    free(texto);
}

// Pass-phrase callbacks: never fall back to prompting on a terminal.
int semSenha(char*, int, int, void*) { return 0; }

// dado is the std::string given to OpenSSL as user data. The return value is the length, so no NUL
// is written; a phrase longer than the buffer is cut to its size, and a missing one gives 0.
int comSenha(char* buffer, int tamanho, int, void* dado) {
    const std::string* senha = static_cast<const std::string*>(dado);
    if (senha == NULL || tamanho <= 0) return 0;
    int n = static_cast<int>(senha->size());
    if (n > tamanho) n = tamanho;
    memcpy(buffer, senha->data(), static_cast<size_t>(n));
    return n;
}

// ---------------------------------------------------------------------------
// Memory BIOs

// A memory BIO for secrets: its buffer is wiped when it grows and when freed.
BIO* novoBioSegredo() { return BIO_new(BIO_s_secmem()); }

// Copies the BIO contents into a zero-filled heap block `folga` bytes longer.
char* copiaBio(BIO* bio, size_t folga) {
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the copy has to be made
    // before BIO_free. With folga of at least 1 the block also ends in a NUL: 1704 bytes and folga
    // 10 make 1714, the last ten zero.
    char* dados = NULL;
    long n = BIO_get_mem_data(bio, &dados);
    if (n < 0) return NULL;
    char* copia = static_cast<char*>(calloc(1, static_cast<size_t>(n) + folga));
    if (copia == NULL) return NULL;
    if (n > 0) memcpy(copia, dados, static_cast<size_t>(n));
    return copia;
}

// Writes a file readable by its owner only: a temporary file in the same
// directory, renamed over the target, so nobody sees a half-written key.
bool gravaArquivoPrivado(const char* caminho, const char* dados, size_t tamanho) {
    std::string modelo = std::string(caminho) + ".XXXXXX";
    int fd = mkstemp(&modelo[0]);   // mode 0600
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0;
    size_t escrito = 0;
    // write may take fewer bytes than asked, so the loop goes on from escrito. An interrupted call
    // is repeated; a return of 0 counts as failure, which keeps the loop from running forever.
    while (ok && escrito < tamanho) {
        ssize_t n = write(fd, dados + escrito, tamanho - escrito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else escrito += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, otherwise a crash could leave the target's name
    // on an incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(modelo.c_str(), caminho) != 0) ok = false;
    // On failure the target keeps its earlier content, if it had one, and only the temporary file
    // goes.
    if (!ok) unlink(modelo.c_str());
    return ok;
}

// Looks at the BIO's content without consuming it, so one BIO can be written to several files, as
// seguranca_carrega_certificado does with the certificate.
bool gravaBioPrivado(const char* caminho, BIO* bio) {
    char* dados = NULL;
    long n = BIO_get_mem_data(bio, &dados);
    return n >= 0 && gravaArquivoPrivado(caminho, dados, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// PKCS#12

// Decodes and parses a bundle. 1: undecodable (or parse failed with nothing
// queued); -2: parse failed; 0: parsed. Log lines are prefixed with `nome`;
// `completo` selects the two-attempt form of the full reader.
int abrePkcs12(unsigned char* dados, unsigned long tamanho, const char* senha, const char* nome, bool completo,
               EVP_PKEY** chave, X509** certificado) {
    carregaProvedores();
    *chave = NULL;
    *certificado = NULL;
    // BIO_new_mem_buf takes an int length, hence the upper limit.
    if (dados == NULL || tamanho == 0 || tamanho > INT_MAX) return 1;
    BIO* bio = BIO_new_mem_buf(dados, static_cast<int>(tamanho));
    if (bio == NULL) return 1;
    // Empties the error queue, so that the code read after a failed parse belongs to this bundle
    // and not to an earlier call on the thread.
    ERR_clear_error();
    PKCS12* p12 = d2i_PKCS12_bio(bio, NULL);
    BIO_free(bio);
    if (p12 == NULL) {
        ERR_clear_error();
        return 1;
    }
    // Status 1 stands when the parse fails with no error queued; -2 needs an actual OpenSSL error
    // code.
    int status = 1;
    if (completo)
        Logger.loga(Log::APP, Log::INFO, 2, "%s - OPENSSL_VERSION=%s", nome, OpenSSL_version(OPENSSL_VERSION));
    if (PKCS12_parse(p12, senha, chave, certificado, NULL) != 1) {
        unsigned long erro = ERR_get_error();
        ERR_clear_error();
        if (completo) {
            Logger.loga(Log::APP, Log::ERRO, 1, "%s 1 - Erro PKCS12_parse: %lu", nome, erro);
            if (erro != 0) {
                // The second attempt runs only in the complete form and only after a queued error;
                // its success counts as a normal parse.
                if (PKCS12_parse(p12, senha, chave, certificado, NULL) != 1) {
                    Logger.loga(Log::APP, Log::ERRO, 1, "%s 2 - Erro PKCS12_parse: %lu", nome, ERR_get_error());
                    ERR_clear_error();
                    status = -2;
                } else {
                    status = 0;
                }
            }
        } else {
            Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro PKCS12_parse : %lu", nome, erro);
            if (erro != 0) status = -2;
        }
    } else {
        // Zero says only that the parse succeeded. The bundle may hold no key or no matching
        // certificate, so callers test each pointer.
        status = 0;
    }
    PKCS12_free(p12);
    // On failure nothing is handed out: whatever a parse left behind is freed and both pointers
    // return to NULL.
    if (status != 0) {
        EVP_PKEY_free(*chave);
        X509_free(*certificado);
        *chave = NULL;
        *certificado = NULL;
    }
    return status;
}

// PEM of the private key (unencrypted) or of the public key, in a heap block
// 10 bytes longer than the text. Status 0, -1 (write failed) or -3 (memory).
int exportaChave(EVP_PKEY* chave, bool privada, const char* nome, char** saida) {
    *saida = NULL;
    // Only the private key needs the BIO that wipes its buffer.
    BIO* bio = privada ? novoBioSegredo() : BIO_new(BIO_s_mem());
    if (bio == NULL) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao alocar memória para priv key", nome);
        return -3;
    }
    // The NULL cipher is what makes the private key come out unencrypted, so the text must be
    // treated as a secret from here on.
    int ok = privada ? PEM_write_bio_PrivateKey(bio, chave, NULL, NULL, 0, NULL, NULL)
                     : PEM_write_bio_PUBKEY(bio, chave);
    if (ok != 1) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro %s: %lu", nome,
                    privada ? "PEM_write_bio_PrivateKey" : "PEM_write_bio_PUBKEY", ERR_get_error());
        ERR_clear_error();
        BIO_free(bio);
        return -1;
    }
    *saida = copiaBio(bio, 10);
    BIO_free(bio);
    if (*saida == NULL) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao alocar memória para priv key", nome);
        return -3;
    }
    return 0;
}

// Shared body of the two single-key readers. The certificate is not needed and is freed at once;
// the key is exported after that.
int obtemUmaChave(unsigned char* dados, unsigned long tamanho, const char* senha, bool privada, char** saida) {
    const char* nome = privada ? "seguranca_obtem_privkey_certificado" : "seguranca_obtem_pubkey_certificado";
    EVP_PKEY* chave = NULL;
    X509* certificado = NULL;
    int status = abrePkcs12(dados, tamanho, senha, nome, false, &chave, &certificado);
    X509_free(certificado);
    // A bundle that parsed but holds no key has status 0 here, and must still be reported as a
    // failure.
    if (chave == NULL) return status == 0 ? 1 : status;
    char* texto = NULL;
    status = exportaChave(chave, privada, nome, &texto);
    EVP_PKEY_free(chave);
    if (status == 0) {
        // A caller may pass no output and use just the status. The text is then released, and
        // wiped first when it is the private key.
        if (saida) *saida = texto;
        else if (privada) liberaSegredo(texto);
        else free(texto);
    }
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Digests and base64

char* str2md5(const char* dados, int tamanho) {
    unsigned char* digest = calculaDigest(ALG_MD5, dados, tamanho, 16);
    if (digest == NULL) return NULL;
    // Two digits for each of the 16 bytes plus the NUL. Byte 0xa7 gives 'a' from its high half and
    // '7' from its low half.
    char* texto = static_cast<char*>(malloc(33));
    if (texto != NULL) {
        static const char hex[] = "0123456789abcdef";
        for (int i = 0; i < 16; i++) {
            texto[2 * i] = hex[digest[i] >> 4];
            texto[2 * i + 1] = hex[digest[i] & 0x0F];
        }
        texto[32] = '\0';
    }
    free(digest);
    return texto;
}

// The result is 20 binary bytes and not text; the caller has to know the length, because a digest
// may contain zero bytes.
unsigned char* str2sha1(unsigned char* dados, int tamanho) { return calculaDigest(ALG_SHA1, dados, tamanho, 65); }

// As str2sha1, with 32 digest bytes.
unsigned char* str2sha256(unsigned char* dados, int tamanho) {
    return calculaDigest(ALG_SHA256, dados, tamanho, 65);
}

// Empty input gives NULL, just as a failure does, so callers cannot tell the two apart.
char* base64(const unsigned char* dados, long tamanho) {
    if (tamanho <= 0 || dados == NULL) return NULL;
    return base64_encode(dados, static_cast<size_t>(tamanho), NULL);
}

// ---------------------------------------------------------------------------
// Protected values

int seguranca_criptografa_dados(unsigned char* dados, unsigned long tamanho, unsigned char** saida,
                                unsigned long* tamanhoSaida) {
    // The limit keeps the input length and the padded output, up to 16 bytes longer, within the
    // int that OpenSSL and the file writer take.
    if (saida == NULL || (dados == NULL && tamanho > 0) || tamanho > static_cast<unsigned long>(INT_MAX) - 32)
        return -1;
    carregaProvedores();
    unsigned char chave[16];
    if (!chaveProtecao(chave)) return -1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == NULL) {
        OPENSSL_cleanse(chave, sizeof chave);
        return -1;
    }
    // Gives the cipher a valid pointer when the input is empty.
    static const unsigned char vazio[1] = {0};
    unsigned char* cifrado = NULL;
    int n1 = 0, n2 = 0;
    int resultado = -1;
    // PKCS#7 padding adds 1 to 16 bytes, so tamanho + 16 is enough: 0 bytes become 16, 4 become
    // 16, 16 become 32.
    if (EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), NULL, chave, NULL) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 1) == 1 &&
        (cifrado = static_cast<unsigned char*>(malloc(tamanho + 16))) != NULL &&
        EVP_EncryptUpdate(ctx, cifrado, &n1, dados == NULL ? vazio : dados, static_cast<int>(tamanho)) == 1) {
        if (EVP_EncryptFinal_ex(ctx, cifrado + n1, &n2) == 1) {
            *saida = cifrado;
            if (tamanhoSaida) *tamanhoSaida = static_cast<unsigned long>(n1 + n2);
            // Ownership has passed to the caller; with NULL here the free below does nothing.
            cifrado = NULL;
            resultado = 0;
        } else {
            ERR_print_errors_fp(stderr);
        }
    }
    free(cifrado);
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(chave, sizeof chave);
    return resultado;
}

namespace {

// AES-128-ECB decryption under the given key, padding kept, one NUL after
// the output: readers take the text with strlen, and a wrong key or damaged
// data need not hold any zero byte.
int decifraComChave(const unsigned char chave[16], const unsigned char* dados, unsigned long tamanho,
                    unsigned char** saida, unsigned long* tamanhoSaida) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == NULL) return -1;
    unsigned char* claro = NULL;
    int n1 = 0, n2 = 0;
    int resultado = -1;
    // With padding off, a wrong key does not show up as an error: the call succeeds with
    // meaningless bytes, and formaDeTextoProtegido has to judge them. The input must be whole
    // blocks, which the caller has checked.
    if (EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), NULL, chave, NULL) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        (claro = static_cast<unsigned char*>(malloc(tamanho + 16 + 1))) != NULL &&
        EVP_DecryptUpdate(ctx, claro, &n1, dados, static_cast<int>(tamanho)) == 1) {
        if (EVP_DecryptFinal_ex(ctx, claro + n1, &n2) == 1) {
            // The index equals tamanho, inside the block of tamanho + 17 bytes. The extra NUL is
            // not counted in *tamanhoSaida.
            claro[n1 + n2] = '\0';
            *saida = claro;
            if (tamanhoSaida) *tamanhoSaida = static_cast<unsigned long>(n1 + n2);
            claro = NULL;
            resultado = 0;
        }
    }
    // Still set only when a step failed after the allocation. The block may already hold decrypted
    // text, so it is wiped before it is freed.
    if (claro != NULL) {
        OPENSSL_cleanse(claro, tamanho + 17);
        free(claro);
    }
    EVP_CIPHER_CTX_free(ctx);
    return resultado;
}

// What a protected text decrypts to under its own key: the text, its NUL
// and intact PKCS#7 padding. Under another key this holds about once in
// 65,536 values.
bool formaDeTextoProtegido(const unsigned char* claro, unsigned long tamanho) {
    // "abc" with its NUL takes 4 bytes and gets twelve padding bytes of value 12. Here p is 12,
    // claro[16 - 12 - 1] = claro[3] is the NUL, and bytes 4 to 15 all equal 12, so the answer is
    // true.
    if (tamanho < 16) return false;
    unsigned int p = claro[tamanho - 1];
    // p >= tamanho refuses a single block made only of padding, which has no byte before it;
    // without that test the index would wrap below zero.
    if (p < 1 || p > 16 || p >= tamanho || claro[tamanho - p - 1] != 0) return false;
    for (unsigned long i = tamanho - p; i < tamanho; i++)
        if (claro[i] != p) return false;
    return true;
}

// The key generation in which a value under the built-in key was read
// (warned once per generation: a new key is a new state to report).
std::atomic<unsigned long> geracaoLeituraEmbutida{ULONG_MAX};

}  // namespace

// The output keeps its padding and *tamanhoSaida counts it: "abc" stored with its NUL comes back
// as 16 bytes, and a reader finds the end of the text at the NUL.
int seguranca_descriptografa_dados(unsigned char* dados, unsigned long tamanho, unsigned char** saida,
                                   unsigned long* tamanhoSaida) {
    // Ciphertext comes in whole 16-byte blocks, so any other length is refused before a key is
    // touched.
    if (saida == NULL || dados == NULL || tamanho == 0 || tamanho % 16 != 0 ||
        tamanho > static_cast<unsigned long>(INT_MAX) - 32)
        return -1;
    carregaProvedores();
    unsigned char chave[16];
    OrigemChave origem = CHAVE_NENHUMA;
    if (!chaveProtecao(chave, &origem)) return -1;
    int resultado = decifraComChave(chave, dados, tamanho, saida, tamanhoSaida);
    OPENSSL_cleanse(chave, sizeof chave);
    // The output is as long as the input.
    if (resultado != 0 || origem == CHAVE_EMBUTIDA || formaDeTextoProtegido(*saida, tamanho))
        return resultado;
    // Not a text under the deployment's key: a value protected under the
    // built-in key by an earlier release is still read; it is protected
    // under the deployment's key when it is written again.
    unsigned char* antigo = NULL;
    unsigned long tamanhoAntigo = 0;
    chaveEmbutida(chave);
    int r = decifraComChave(chave, dados, tamanho, &antigo, &tamanhoAntigo);
    OPENSSL_cleanse(chave, sizeof chave);
    // Neither key gave the form of a text. The first result is returned as it stands, with status
    // 0, since a binary value or one stored without its NUL fails the test even under the right
    // key.
    if (r != 0 || !formaDeTextoProtegido(antigo, tamanhoAntigo)) {
        if (antigo) {
            OPENSSL_cleanse(antigo, tamanhoAntigo);
            free(antigo);
        }
        return resultado;
    }
    const unsigned long geracao = geracaoSegredos.load();
    // exchange stores the current generation and returns the earlier one in a single step, so of
    // several threads reading such values only one logs. The initial ULONG_MAX differs from a
    // counter that starts at 0, so the first read does warn.
    if (geracaoLeituraEmbutida.exchange(geracao) != geracao)
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "AVISO - valor protegido com a chave embutida lido: será protegido com a chave da instalação quando "
                    "for gravado de novo");
    // The first output gives way only now that the second has passed the test; the caller receives
    // exactly one block.
    OPENSSL_cleanse(*saida, tamanho);
    free(*saida);
    *saida = antigo;
    if (tamanhoSaida) *tamanhoSaida = tamanhoAntigo;
    return 0;
}

// Also true while the deployment has its own key, if a value under the built-in one was read in
// the current generation. A new generation clears that part. False when the configured key is
// unusable.
bool seguranca_chave_embutida_em_uso() {
    unsigned char chave[16];
    OrigemChave origem = CHAVE_NENHUMA;
    bool ok = chaveProtecao(chave, &origem);
    OPENSSL_cleanse(chave, sizeof chave);
    return ok && (origem == CHAVE_EMBUTIDA || geracaoLeituraEmbutida.load() == geracaoSegredos.load());
}

// ---------------------------------------------------------------------------
// Signatures and the key file

char* AssinaDados(char* dados, int tamanho, char* algoritmo, char** digest, char* chavePrivada) {
    if (tamanho < 0 || (dados == NULL && tamanho > 0)) return NULL;
    if (dados == NULL) dados = const_cast<char*>("");
    // A substring test, so a longer identifier that contains "rsa-sha1" matches. Anything else,
    // NULL included, selects SHA-256.
    bool sha1 = algoritmo != NULL && strstr(algoritmo, "rsa-sha1") != NULL;

    // The digest is produced before the key is looked for, so *digest may be set even when the
    // function returns NULL, and the caller frees it in both cases. If hashing fails *digest is
    // left untouched, so it should start as NULL.
    if (digest != NULL) {
        unsigned char* hash = sha1 ? str2sha1(reinterpret_cast<unsigned char*>(dados), tamanho)
                                   : str2sha256(reinterpret_cast<unsigned char*>(dados), tamanho);
        if (hash != NULL) {
            *digest = base64(hash, sha1 ? 20 : 32);
            free(hash);
        }
    }

    // The caller's key is copied so that both sources end in the same wipe and free; the caller's
    // own text is not changed.
    char* pem = chavePrivada != NULL ? strdup(chavePrivada) : seguranca_chaveprivada_base();
    if (pem == NULL) return NULL;

    carregaProvedores();
    EVP_PKEY* chave = NULL;
    // Length -1 means up to the NUL. The BIO reads straight from pem without copying it, so pem
    // may be wiped only after the key is read.
    BIO* bio = BIO_new_mem_buf(pem, -1);
    // semSenha makes an encrypted PEM fail here instead of asking for a pass phrase.
    if (bio != NULL) chave = PEM_read_bio_PrivateKey(bio, NULL, semSenha, NULL);
    BIO_free(bio);
    liberaSegredo(pem);
    // The signature below uses PKCS#1 v1.5 padding, which exists only for RSA keys.
    if (chave == NULL || !EVP_PKEY_is_a(chave, "RSA")) {
        ERR_clear_error();
        EVP_PKEY_free(chave);
        Logger.loga(Log::APP, Log::ERRO, 1, "Não foi possível resgatar chave privada para assinar");
        return NULL;
    }

    char* resultado = NULL;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = NULL;
    size_t n = 0;
    unsigned char* assinatura = NULL;
    // The first EVP_DigestSign call, with no buffer, gives the largest size; the second signs and
    // sets n to the real length. pctx belongs to ctx and must not be freed on its own.
    if (ctx != NULL &&
        EVP_DigestSignInit(ctx, &pctx, algoritmoDigest(sha1 ? ALG_SHA1 : ALG_SHA256), NULL, chave) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_DigestSign(ctx, NULL, &n, reinterpret_cast<unsigned char*>(dados), static_cast<size_t>(tamanho)) == 1 &&
        (assinatura = static_cast<unsigned char*>(malloc(n))) != NULL &&
        EVP_DigestSign(ctx, assinatura, &n, reinterpret_cast<unsigned char*>(dados), static_cast<size_t>(tamanho)) ==
            1) {
        resultado = base64(assinatura, static_cast<long>(n));
    }
    ERR_clear_error();
    free(assinatura);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(chave);
    return resultado;
}

// Returns the key as unencrypted PEM, which the caller has to wipe, as AssinaDados does with
// liberaSegredo. The path is relative, so the result depends on the working directory.
char* seguranca_chaveprivada_base() {
    FILE* arquivo = fopen("certificados/privada.pem", "r");
    if (arquivo == NULL) return NULL;
    std::string senha;
    if (!senhaChavePrivada(senha)) {
        fclose(arquivo);
        return NULL;
    }
    carregaProvedores();
    // The pass phrase must be the one in force when seguranca_carrega_certificado wrote the file;
    // otherwise the read fails and the answer is NULL.
    EVP_PKEY* chave = PEM_read_PrivateKey(arquivo, NULL, comSenha, &senha);
    fclose(arquivo);
    limpaTexto(senha);
    if (chave == NULL) {
        ERR_clear_error();
        return NULL;
    }
    char* texto = NULL;
    BIO* bio = novoBioSegredo();
    if (bio != NULL && PEM_write_bio_PrivateKey(bio, chave, NULL, NULL, 0, NULL, NULL) == 1)
        texto = copiaBio(bio, 1);
    ERR_clear_error();
    BIO_free(bio);
    EVP_PKEY_free(chave);
    return texto;
}

// ---------------------------------------------------------------------------
// Certificate bundles

int seguranca_obtem_privkey_pubkey_expiracao_certificado(unsigned char* pkcs12, unsigned long tamanho,
                                                        const char* senha, char** privada, char** publica,
                                                        char** expiracao) {
    static const char* const nome = "seguranca_obtem_privkey_pubkey_expiracao_certificado";
    EVP_PKEY* chave = NULL;
    X509* certificado = NULL;
    int status = abrePkcs12(pkcs12, tamanho, senha, nome, true, &chave, &certificado);

    char* textoExpiracao = NULL;
    if (certificado != NULL) {
        const ASN1_TIME* validade = X509_get0_notAfter(certificado);
        if (validade != NULL) {
            // The ASN.1 text is copied as it is, not turned into a date: a UTCTime such as
            // "301231235959Z" is 13 characters and gets a block of 23, whose zero bytes end the
            // string.
            int n = ASN1_STRING_length(validade);
            textoExpiracao = static_cast<char*>(calloc(1, static_cast<size_t>(n) + 10));
            if (textoExpiracao != NULL) memcpy(textoExpiracao, ASN1_STRING_get0_data(validade), static_cast<size_t>(n));
        }
        X509_free(certificado);
    }
    if (chave == NULL) {
        // A bundle that parsed but holds no key is still a failure: nothing returned.
        free(textoExpiracao);
        return status == 0 ? 1 : status;
    }

    // The first failure is the answer: a later step must not turn it into 0.
    char* textoPrivada = NULL;
    char* textoPublica = NULL;
    status = exportaChave(chave, true, nome, &textoPrivada);
    if (status == 0) status = exportaChave(chave, false, nome, &textoPublica);
    EVP_PKEY_free(chave);

    if (status != 0) {
        // Covers a failure of either export: textoPrivada is NULL if the first one failed, and
        // holds a key to wipe if only the second did.
        liberaSegredo(textoPrivada);
        free(textoPublica);
        free(textoExpiracao);
        return status;
    }
    // Each output is optional, and an unwanted text is freed here. *expiracao may be NULL with
    // status 0, when the bundle gave no certificate for the key.
    if (privada) *privada = textoPrivada;
    else liberaSegredo(textoPrivada);
    if (publica) *publica = textoPublica;
    else free(textoPublica);
    if (expiracao) *expiracao = textoExpiracao;
    else free(textoExpiracao);
    return 0;
}

int seguranca_obtem_privkey_certificado(unsigned char* pkcs12, unsigned long tamanho, const char* senha,
                                        char** privada) {
    return obtemUmaChave(pkcs12, tamanho, senha, true, privada);
}

int seguranca_obtem_pubkey_certificado(unsigned char* pkcs12, unsigned long tamanho, const char* senha,
                                       char** publica) {
    return obtemUmaChave(pkcs12, tamanho, senha, false, publica);
}

// Parses the bundle before it touches the disk, so a bad bundle or pass phrase leaves the files as
// they were. It then writes the certificate twice, the private key encrypted, and the public key.
int seguranca_carrega_certificado(unsigned char* pkcs12, unsigned long tamanho, const char* senha,
                                  const char* caminhoChave, const char* caminhoCertificado) {
    static const char* const nome = "seguranca_carrega_certificado";
    if (caminhoChave == NULL || *caminhoChave == '\0') caminhoChave = "certificados/privada.pem";
    if (caminhoCertificado == NULL || *caminhoCertificado == '\0') caminhoCertificado = "certificados/certificado.crt";

    EVP_PKEY* chave = NULL;
    X509* certificado = NULL;
    carregaProvedores();
    if (pkcs12 == NULL || tamanho == 0 || tamanho > INT_MAX) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro PKCS12_parse : %lu", nome, 0UL);
        return -1;
    }
    BIO* entrada = BIO_new_mem_buf(pkcs12, static_cast<int>(tamanho));
    PKCS12* p12 = entrada != NULL ? d2i_PKCS12_bio(entrada, NULL) : NULL;
    BIO_free(entrada);
    // Both the key and the certificate are required here, whereas the readers above do with a key
    // alone.
    if (p12 == NULL || PKCS12_parse(p12, senha, &chave, &certificado, NULL) != 1 || chave == NULL ||
        certificado == NULL) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro PKCS12_parse : %lu", nome, ERR_get_error());
        ERR_clear_error();
        PKCS12_free(p12);
        EVP_PKEY_free(chave);
        X509_free(certificado);
        return -1;
    }
    PKCS12_free(p12);

    // One failed file does not stop the others. A result of -1 means at least one was not written,
    // while those that succeeded stay in place.
    int resultado = 0;
    std::string senhaArquivo;

    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == NULL || PEM_write_bio_X509(bio, certificado) != 1) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao criar %s", nome, caminhoCertificado);
        resultado = -1;
    } else {
        if (!gravaBioPrivado(caminhoCertificado, bio)) {
            Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao criar %s", nome, caminhoCertificado);
            resultado = -1;
        }
        // The same BIO serves again, because gravaBioPrivado does not consume it.
        if (!gravaBioPrivado("cert.pem", bio)) {
            Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao criar %s", nome, "cert.pem");
            resultado = -1;
        }
    }
    BIO_free(bio);

    // The private key goes to disk only encrypted under the key-file pass phrase.
    bio = novoBioSegredo();
    // The phrase is fetched first, so without a usable one no key is written. It is the same one
    // seguranca_chaveprivada_base reads with, which lets the file at the default path be opened
    // again.
    if (!senhaChavePrivada(senhaArquivo) || bio == NULL ||
        PEM_write_bio_PrivateKey(bio, chave, EVP_des_ede3_cbc(), NULL, 0, comSenha, &senhaArquivo) != 1) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro PEM_write_PrivateKey : %lu", nome, ERR_get_error());
        resultado = -1;
    } else if (!gravaBioPrivado(caminhoChave, bio)) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao criar %s", nome, caminhoChave);
        resultado = -1;
    }
    BIO_free(bio);
    limpaTexto(senhaArquivo);

    bio = BIO_new(BIO_s_mem());
    if (bio == NULL || PEM_write_bio_PUBKEY(bio, chave) != 1) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro PEM_write_PUBKEY : %lu", nome, ERR_get_error());
        resultado = -1;
    } else if (!gravaBioPrivado("publica_descriptografada.pem", bio)) {
        Logger.loga(Log::APP, Log::ERRO, 1, "%s - Erro ao criar %s", nome, "publica_descriptografada.pem");
        resultado = -1;
    }
    BIO_free(bio);
    ERR_clear_error();

    EVP_PKEY_free(chave);
    X509_free(certificado);
    return resultado;
}

// Returns 0 for a missing path, an unreadable file or one that is no PEM certificate, and rehash
// uses that to pass over such files. The hash is the one OpenSSL looks for in the file names of a
// certificate directory.
unsigned long CertificadoHash(char* caminho) {
    if (caminho == NULL) return 0;
    FILE* arquivo = fopen(caminho, "rb");
    if (arquivo == NULL) return 0;
    carregaProvedores();
    X509* certificado = PEM_read_X509(arquivo, NULL, semSenha, NULL);
    fclose(arquivo);
    if (certificado == NULL) {
        ERR_clear_error();
        Logger.loga(Log::APP, Log::ERRO, 1, "Arquivo de certificado inválido: %s", caminho);
        return 0;
    }
    unsigned long hash = X509_subject_name_hash(certificado);
    X509_free(certificado);
    return hash;
}

// Rebuilds the hash links of a certificate directory and returns how many were made. Names are
// joined without a separator, so diretorio must end in a slash.
int rehash(char* diretorio) {
    if (diretorio == NULL) return 0;
    std::string base(diretorio);
    DIR* d = opendir(diretorio);
    if (d == NULL) return 0;
    // The names are gathered before a link is made, so the new links are not taken for
    // certificates themselves.
    std::vector<std::string> nomes;
    for (struct dirent* e = readdir(d); e != NULL; e = readdir(d)) {
        std::string nome(e->d_name);
        if (nome == "." || nome == "..") continue;
        // Every name ending in ".0" is removed, whether it is a link or a regular file, so nothing
        // else should be kept here under such a name.
        if (nome.size() >= 2 && nome.compare(nome.size() - 2, 2, ".0") == 0)
            unlink((base + nome).c_str());
        else
            nomes.push_back(nome);
    }
    closedir(d);

    int links = 0;
    for (const std::string& nome : nomes) {
        std::string caminho = base + nome;
        unsigned long hash = CertificadoHash(&caminho[0]);
        if (hash == 0) continue;
        char link[32];
        // At least eight digits, padded with zeros: hash 0x1a2b gives "00001a2b.0".
        snprintf(link, sizeof link, "%08lx.0", hash);
        // The target is the bare name, resolved relative to the directory, so the links survive a
        // move of the whole directory. With two certificates of the same subject the first keeps
        // the name; the second symlink fails and is not counted.
        if (symlink(nome.c_str(), (base + link).c_str()) == 0) links++;
    }
    return links;
}

// ---------------------------------------------------------------------------
// Helpers kept with the module

void seguranca_inicia() { carregaProvedores(); }

// Sixteen raw bytes with no terminator, so string functions must not be used on them. The caller
// frees the block.
unsigned char* gera_chave_aes() {
    unsigned char* chave = static_cast<unsigned char*>(malloc(16));
    if (chave == NULL) return NULL;
    carregaProvedores();
    // The generator fails only while it cannot seed; a bounded number of
    // tries keeps a broken system from hanging the caller.
    for (int tentativa = 0; tentativa < 100; tentativa++)
        if (RAND_bytes(chave, 16) == 1) return chave;
    free(chave);
    return NULL;
}

// Fills 32 bytes with the 16-byte protection key twice over: bytes 16 to 31 repeat 0 to 15. NULL
// when the configured key is unusable or memory runs out.
unsigned char* chave_base_256() {
    unsigned char chave[16];
    if (!chaveProtecao(chave)) return NULL;
    unsigned char* dupla = static_cast<unsigned char*>(malloc(32));
    if (dupla != NULL) {
        memcpy(dupla, chave, 16);
        memcpy(dupla + 16, chave, 16);
    }
    OPENSSL_cleanse(chave, sizeof chave);
    return dupla;
}

unsigned char* seguranca_le_arquivo_crypto(const char* caminho, unsigned long* tamanho) {
    // Cleared first, so every failure leaves 0. On success the length includes the padding, as
    // seguranca_descriptografa_dados gives it.
    if (tamanho) *tamanho = 0;
    int n = 0;
    char* dados = pega_dados_arquivo(caminho, &n, true);
    if (dados == NULL) return NULL;
    unsigned char* claro = NULL;
    unsigned long tamanhoClaro = 0;
    int r = n > 0 ? seguranca_descriptografa_dados(reinterpret_cast<unsigned char*>(dados),
                                                   static_cast<unsigned long>(n), &claro, &tamanhoClaro)
                  : -1;
    free(dados);
    if (r != 0) return NULL;
    if (tamanho) *tamanho = tamanhoClaro;
    return claro;
}

int seguranca_escreve_arquivo_crypto(const char* caminho, void* dados, unsigned long tamanho) {
    if (caminho == NULL || dados == NULL) return -1;
    // Length 0 means that dados is a text, and its NUL is stored with it: "abc" counts as 4 bytes.
    // formaDeTextoProtegido looks for that NUL on reading, so a text passed with a length of its
    // own should count it too.
    if (tamanho == 0) tamanho = strlen(static_cast<char*>(dados)) + 1;
    unsigned char* cifrado = NULL;
    unsigned long tamanhoCifrado = 0;
    if (seguranca_criptografa_dados(static_cast<unsigned char*>(dados), tamanho, &cifrado, &tamanhoCifrado) != 0)
        return -1;
    int r = grava_dados_arquivo_privado(caminho, cifrado, static_cast<int>(tamanhoCifrado));
    free(cifrado);
    // The writer returns the number of bytes written; anything but the full length is a failure.
    return r == static_cast<int>(tamanhoCifrado) ? 0 : -1;
}

char* seguranca_certificado_base() {
    int n = 0;
    return pega_dados_arquivo("certificados/certificado.crt", &n, true);
}

char* seguranca_certificado_base64(const char* caminho) {
    if (caminho == NULL) return NULL;
    FILE* arquivo = fopen(caminho, "rb");
    if (arquivo == NULL) return NULL;
    carregaProvedores();
    X509* certificado = PEM_read_X509(arquivo, NULL, semSenha, NULL);
    fclose(arquivo);
    if (certificado == NULL) {
        ERR_clear_error();
        return NULL;
    }
    unsigned char* der = NULL;
    // With der NULL, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free and not with free.
    int n = i2d_X509(certificado, &der);
    X509_free(certificado);
    if (n <= 0) return NULL;
    char* texto = base64(der, n);
    OPENSSL_free(der);
    return texto;
}

char* le_arquivo_base64(char* caminho) {
    int n = 0;
    char* dados = pega_dados_arquivo(caminho, &n, true);
    if (dados == NULL) return NULL;
    // Encodes only up to the first zero byte, so this suits text files; an empty file gives NULL
    // through base64.
    size_t tamanho = strnlen(dados, static_cast<size_t>(n > 0 ? n : 0));
    char* texto = base64(reinterpret_cast<unsigned char*>(dados), static_cast<long>(tamanho));
    free(dados);
    return texto;
}

// Breaks a PEM body written on one line into lines of 64 characters. pem must be a heap block: it
// comes back unchanged, or is freed and replaced, so the caller goes on with the returned pointer
// only.
char* FormataCertificado(char* pem) {
    if (pem == NULL || strncmp(pem, "-----BEGIN ", 11) != 0) return pem;
    const char* fimCabecalho = strstr(pem + 11, "-----");
    if (fimCabecalho == NULL) return pem;
    fimCabecalho += 5;
    const char* corpo = fimCabecalho;
    if (*corpo == '\r') corpo++;
    if (*corpo == '\n') corpo++;
    const char* fimCorpo = corpo;
    // Stops at the first character outside the base64 alphabet. In a body already split into lines
    // that is the first line end, so the check for the footer fails and the text is returned as it
    // was.
    while (*fimCorpo && (isalnum(static_cast<unsigned char>(*fimCorpo)) || *fimCorpo == '+' || *fimCorpo == '/' ||
                         *fimCorpo == '='))
        fimCorpo++;
    const char* rodape = fimCorpo;
    if (*rodape == '\r') rodape++;
    if (*rodape == '\n') rodape++;
    if (strncmp(rodape, "-----END ", 9) != 0) return pem;   // body not on one line
    const char* fimRodape = strstr(rodape + 9, "-----");
    if (fimRodape == NULL) return pem;
    fimRodape += 5;

    std::string saida(pem, static_cast<size_t>(fimCabecalho - pem));
    saida += '\n';
    // A body of 150 characters gives lines of 64, 64 and 22.
    for (const char* p = corpo; p < fimCorpo; p += 64) {
        size_t n = static_cast<size_t>(fimCorpo - p) < 64 ? static_cast<size_t>(fimCorpo - p) : 64;
        saida.append(p, n);
        saida += '\n';
    }
    // Copies up to the closing dashes of the footer; anything after them is dropped.
    saida.append(rodape, static_cast<size_t>(fimRodape - rodape));
    saida += '\n';
    char* novo = strdup(saida.c_str());
    // Without memory the unformatted text is still returned, and pem is not freed.
    if (novo == NULL) return pem;
    free(pem);
    return novo;
}

const char* recupera_nome_estado(char* codigo) {
    // Indexed by the two digits of the IBGE code (regions 1 to 5).
    static const char* const tabela_estados[5][10] = {
        {NULL, "Rondônia", "Acre", "Amazonas", "Roraima", "Pará", "Amapá", "Tocantins", NULL, NULL},
        {NULL, "Maranhão", "Piauí", "Ceará", "Rio Grande do Norte", "Paraíba", "Pernambuco", "Alagoas", "Sergipe",
         "Bahia"},
        {NULL, "Minas Gerais", "Espírito Santo", "Rio de Janeiro", NULL, "São Paulo", NULL, NULL, NULL, NULL},
        {NULL, "Paraná", "Santa Catarina", "Rio Grande do Sul", NULL, NULL, NULL, NULL, NULL, NULL},
        {"Mato Grosso do Sul", "Mato Grosso", "Goiás", "Distrito Federal", NULL, NULL, NULL, NULL, NULL, NULL},
    };
    if (codigo == NULL || strlen(codigo) != 2) return NULL;
    if (codigo[0] < '1' || codigo[0] > '5' || codigo[1] < '0' || codigo[1] > '9') return NULL;
    // "35" reads row 2, column 5, São Paulo; "20" meets an unused slot and gives NULL. The names
    // are static and must not be freed.
    return tabela_estados[codigo[0] - '1'][codigo[1] - '0'];
}

// The next use loads the key and the pass phrase afresh. The generation goes up even if nothing
// was loaded.
void seguranca_esquece_segredos() {
    std::lock_guard<std::mutex> trava(mutexSegredos());
    segredos().esquece();
    geracaoSegredos++;
}

unsigned long seguranca_geracao_segredos() { return geracaoSegredos.load(); }

// Gets the key ready ahead of its first use. If the built-in key is in force the secrets are
// dropped and loaded again, since a key file may exist or be creatable by now; a key from the
// variable or a file is kept.
void seguranca_prepara_chave() {
    std::lock_guard<std::mutex> trava(mutexSegredos());
    Segredos& s = segredos();
    // An unusable configured key also returns here, its origin not being the built-in one; only
    // forgetting the secrets or a change of directory gets it read again.
    if (s.carregados && s.origem != CHAVE_EMBUTIDA) return;
    if (s.carregados) {
        s.esquece();
        geracaoSegredos++;
    }
    garanteSegredos(s);
}
