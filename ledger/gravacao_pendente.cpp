#include "ledger/gravacao_pendente.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "foundation/disco.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/processo.h"

const char* const PASTA_TRABALHO_PENDENTES = "trabalho.cfg";

void (*ganchoEtapaPendentes)(const char* etapa) = nullptr;

void etapaPendentes(const char* etapa) {
    if (ganchoEtapaPendentes) ganchoEtapaPendentes(etapa);
}

namespace {

std::atomic<bool> linkRecusadoLogado{false};

bool escreveTudo(int fd, const char* dados, size_t tamanho) {
    while (tamanho > 0) {
        ssize_t w = discoAtual()->escreve(fd, dados, tamanho);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        dados += w;
        tamanho -= (size_t)w;
    }
    return true;
}

// Shares (CIFS, some NAS) answer these when they do not do hard links.
bool linkNaoSuportado(int erro) {
    return erro == EPERM || erro == EOPNOTSUPP || erro == ENOTSUP || erro == ENOSYS || erro == EMLINK;
}

std::string pastaTrabalho(const std::string& pasta) {
    std::string t = pasta + "/" + PASTA_TRABALHO_PENDENTES;
    discoAtual()->criaPasta(t.c_str(), 0700);
    return t;
}

// A new temporary in pasta's work folder holding dados; "" on failure.
std::string gravaTemporario(const std::string& pasta, const char* dados, size_t tamanho, bool duravel,
                            struct stat* st) {
    std::string temp = pastaTrabalho(pasta) + "/tmp.XXXXXX";
    int fd = discoAtual()->criaTemporario(&temp[0], O_CLOEXEC);
    if (fd < 0) return std::string();
    bool ok = escreveTudo(fd, dados, tamanho);
    if (ok) etapaPendentes("temporario_gravado");
    if (ok && duravel) {
        ok = discoAtual()->sincroniza(fd) == 0;
        if (ok) etapaPendentes("temporario_sincronizado");
    }
    if (ok && st) ok = fstat(fd, st) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok) {
        discoAtual()->apaga(temp.c_str());
        return std::string();
    }
    return temp;
}

// The Part's own way, for a file system without link(): the name appears
// at once and is filled in place.
int criaNoLugar(const std::string& final, const char* dados, size_t tamanho, struct stat* criado) {
    int fd = discoAtual()->cria(final.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    bool ok = escreveTudo(fd, dados, tamanho) && (!criado || fstat(fd, criado) == 0);
    if (close(fd) != 0) ok = false;
    if (!ok) {
        discoAtual()->apaga(final.c_str());
        return -1;
    }
    return 1;
}

const char* achaUltimo(const char* inicio, const char* fim, const char* padrao) {
    size_t n = strlen(padrao);
    const char* achado = nullptr;
    for (const char* p = inicio; p && (size_t)(fim - p) >= n;) {
        const char* q = strstr(p, padrao);
        if (!q || (size_t)(fim - q) < n) break;
        achado = q;
        p = q + 1;
    }
    return achado;
}

char* copiaTrecho(const char* inicio, const char* fim) {
    size_t n = (size_t)(fim - inicio);
    char* r = (char*)malloc(n + 1);
    if (!r) return nullptr;
    memcpy(r, inicio, n);
    r[n] = 0;
    return r;
}

}  // namespace

// This boot of this machine: a pid means something only where it was taken.
std::string idBootPendentes() { return idBootMaquina(); }

bool inicioProcessoPendentes(long pid, unsigned long long* inicio) { return inicioProcesso(pid, inicio); }

std::string expandePendentes(const char* caminho) {
    if (!caminho) return std::string();
    char* e = caminho_traduzido(caminho);
    std::string r = e ? e : "";
    free(e);
    return r;
}

std::string pastaNaBase(const char* nome) {
    const char* base = diretorios().base();
    std::string p = base ? base : ambienteAtual()->diretorioAplicacao();
    if (!p.empty() && p.back() != '/') p += '/';
    return p + nome + "/";
}

std::string pastaDoArquivo(const std::string& caminho) {
    size_t barra = caminho.find_last_of('/');
    if (barra == std::string::npos) return ".";
    if (barra == 0) return "/";
    return caminho.substr(0, barra);
}

void sincronizaDiretorioPendentes(const std::string& pasta) {
    int fd = open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    discoAtual()->sincroniza(fd);
    close(fd);
}

int criaArquivoExclusivo(const std::string& pasta, const std::string& nome, const char* dados, size_t tamanho,
                         bool duravel, struct stat* criado) {
    if (pasta.empty() || nome.empty() || !dados) return -1;
    std::string final = pasta + "/" + nome;
    std::string temp = gravaTemporario(pasta, dados, tamanho, duravel, criado);
    if (temp.empty()) return -1;

    int r;
    if (discoAtual()->vincula(temp.c_str(), final.c_str()) == 0) {
        r = 1;
        etapaPendentes("vinculado");
    } else if (errno == EEXIST) {
        r = 0;
    } else if (linkNaoSuportado(errno)) {
        if (!linkRecusadoLogado.exchange(true))
            Logger.loga(Log::APP, Log::ERRO, 0, "criaArquivoExclusivo - link recusado em %s (errno=%d); seguindo sem link",
                        pasta.c_str(), errno);
        if (!duravel) {
            discoAtual()->apaga(temp.c_str());
            return criaNoLugar(final, dados, tamanho, criado);
        }
        struct stat st;
        if (lstat(final.c_str(), &st) == 0) {
            r = 0;
        } else {
            r = discoAtual()->renomeia(temp.c_str(), final.c_str()) == 0 ? 1 : -1;
            if (r == 1) etapaPendentes("vinculado");
        }
    } else {
        r = -1;
    }
    discoAtual()->apaga(temp.c_str());
    if (r == 1) {
        etapaPendentes("temporario_removido");
        if (duravel) sincronizaDiretorioPendentes(pasta);
    }
    return r;
}

bool substituiArquivoPendente(const std::string& caminho, const char* dados, size_t tamanho) {
    if (caminho.empty() || !dados) return false;
    std::string pasta = pastaDoArquivo(caminho);
    std::string temp = gravaTemporario(pasta, dados, tamanho, true, nullptr);
    if (temp.empty()) return false;
    if (discoAtual()->renomeia(temp.c_str(), caminho.c_str()) != 0) {
        discoAtual()->apaga(temp.c_str());
        return false;
    }
    sincronizaDiretorioPendentes(pasta);
    return true;
}

char* leArquivoRegular(const std::string& caminho, size_t* tamanho) {
    if (tamanho) *tamanho = 0;
    int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size >= 0x7fffffff) {
        close(fd);
        return nullptr;
    }
    size_t capacidade = (size_t)st.st_size + 1;
    char* dados = (char*)malloc(capacidade);
    size_t lido = 0;
    bool ok = dados != nullptr;
    while (ok) {
        if (lido + 1 >= capacidade) {
            // The file grew while we read it.
            char* maior = (char*)realloc(dados, capacidade * 2);
            if (!maior) {
                ok = false;
                break;
            }
            dados = maior;
            capacidade *= 2;
        }
        ssize_t n = read(fd, dados + lido, capacidade - 1 - lido);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            lido += (size_t)n;
        }
    }
    close(fd);
    if (!ok) {
        free(dados);
        return nullptr;
    }
    dados[lido] = 0;
    if (tamanho) *tamanho = lido;
    return dados;
}

void carregaArquivosAntigos(const std::string& pasta, const char* prefixo,
                            const std::function<bool(const std::string&, const char*, size_t)>& carrega) {
    DIR* d = opendir(pasta.c_str());
    if (!d) return;
    std::vector<std::string> nomes;
    bool outros = false;
    const size_t p = strlen(prefixo);
    while (struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (n.compare(0, p, prefixo) == 0 && n.size() > p + 4 && n.compare(n.size() - 4, 4, ".xml") == 0)
            nomes.push_back(n);
        else
            outros = true;
    }
    closedir(d);
    std::string base = pasta;
    if (!base.empty() && base.back() != '/') base += '/';
    bool removido = false;
    for (const std::string& n : nomes) {
        size_t tamanho = 0;
        char* texto = leArquivoRegular(base + n, &tamanho);
        const bool carregado = texto && carrega(n, texto, tamanho);
        free(texto);
        if (carregado && discoAtual()->apaga((base + n).c_str()) == 0) {
            removido = true;
        } else {
            outros = true;
            Logger.loga(Log::APP, Log::ERRO, 0, "carregaArquivosAntigos - arquivo mantido: %s%s", base.c_str(),
                        n.c_str());
        }
    }
    if (removido) sincronizaDiretorioPendentes(base);
    if (!outros && discoAtual()->apagaPasta(pasta.c_str()) == 0)
        sincronizaDiretorioPendentes(pastaDoArquivo(base.substr(0, base.size() - 1)));
}

void limpaTemporariosPendentes(const std::string& pasta, long idadeSegundos) {
    std::string t = pasta + "/" + PASTA_TRABALHO_PENDENTES;
    DIR* d = opendir(t.c_str());
    if (!d) return;
    time_t agora = agoraSegundos();
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "tmp.", 4) != 0) continue;
        std::string c = t + "/" + e->d_name;
        struct stat st;
        if (lstat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && agora - st.st_mtime > idadeSegundos)
            discoAtual()->apaga(c.c_str());
    }
    closedir(d);
}

std::string nomeArquivoPendente(const char* nome, const char* dados, bool* substituido) {
    bool valido = nome != nullptr && *nome != 0;
    int pontos = 0;
    size_t n = 0;
    if (valido) {
        n = strlen(nome);
        for (size_t i = 0; i < n && valido; i++) {
            unsigned char c = (unsigned char)nome[i];
            if (c == '.') {
                // One extension, with something on both sides.
                if (++pontos > 1 || i == 0 || i + 1 == n) valido = false;
            } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_')) {
                valido = false;
            }
        }
        // A ".cfg" name would never be listed, so the document never resent.
        if (valido && strstr(nome, ".cfg")) valido = false;
    }
    std::string r;
    if (valido) {
        r = nome;
        if (pontos == 0) r += ".xml";
        if (r.size() > 128) valido = false;
    }
    if (substituido) *substituido = !valido;
    if (valido) return r;
    const char* texto = dados ? dados : "";
    char* md5 = str2md5(texto, (int)strlen(texto));
    r = std::string("DOC") + (md5 ? md5 : "") + ".xml";
    free(md5);
    return r;
}

std::string conteudoPendente(const char* dados, const char* parametros) {
    std::string conteudo;
    const size_t d = dados ? strlen(dados) : 0, p = parametros ? strlen(parametros) : 0;
    conteudo.reserve(d + p + 64);
    conteudo.append("<Documento>").append(dados ? dados : "", d).append("</Documento><Parametros>");
    conteudo.append(parametros ? parametros : "", p).append("</Parametros>");
    return conteudo;
}

char* hashConteudoPendente(const char* texto) {
    if (!texto) return nullptr;
    unsigned char* d = str2sha256((unsigned char*)texto, (int)strlen(texto));
    if (!d) return nullptr;
    char* r = base64(d, 32);
    free(d);
    return r;
}

int separaDocumentoPendente(const char* conteudo, char** documento, char** parametros) {
    if (documento) *documento = nullptr;
    if (parametros) *parametros = nullptr;
    if (!conteudo) return -1;
    static const char* const INI_DOC = "<Documento>";
    static const char* const FIM_DOC = "</Documento>";
    static const char* const JUNCAO = "</Documento><Parametros>";
    static const char* const INI_PAR = "<Parametros>";
    static const char* const FIM_PAR = "</Parametros>";
    static const char* const RESULTADO = "\n<Resultado>";
    const char* fimTexto = conteudo + strlen(conteudo);

    const char* ini = strstr(conteudo, INI_DOC);
    const char* corpo = ini ? ini + strlen(INI_DOC) : nullptr;
    const char* juncao = corpo ? achaUltimo(corpo, fimTexto, JUNCAO) : nullptr;
    const char* fimDoc = nullptr;
    const char* iniPar = nullptr;
    const char* fimPar = nullptr;
    if (juncao) {
        fimDoc = juncao;
        iniPar = juncao + strlen(JUNCAO);
        // The parameters end at the "</Parametros>" that closes the file or
        // comes right before the appended result.
        for (const char* p = strstr(iniPar, FIM_PAR); p; p = strstr(p + 1, FIM_PAR)) {
            const char* depois = p + strlen(FIM_PAR);
            if (*depois == 0 || strncmp(depois, RESULTADO, strlen(RESULTADO)) == 0) {
                fimPar = p;
                break;
            }
        }
        if (!fimPar) fimPar = strstr(iniPar, FIM_PAR);
    } else if (corpo) {
        fimDoc = strstr(corpo, FIM_DOC);
        const char* p = strstr(conteudo, INI_PAR);
        if (p) {
            iniPar = p + strlen(INI_PAR);
            fimPar = strstr(iniPar, FIM_PAR);
        }
    }
    if (!fimDoc) {
        if (documento) *documento = duplica(conteudo);
        return 0;
    }
    if (documento) *documento = copiaTrecho(corpo, fimDoc);
    if (parametros && iniPar && fimPar) *parametros = copiaTrecho(iniPar, fimPar);
    return 1;
}

bool criaPastaDuravel(const std::string& pasta, const std::string& pai) {
    // Never destroyed: a command-port emission may still settle while the
    // process's static destructors run.
    static std::mutex* m = new std::mutex;
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    static std::set<std::string>* feitas = new std::set<std::string>;
    std::lock_guard<std::mutex> t(*m);
    // A folder removed meanwhile (by hand) is made again.
    struct stat st;
    if (feitas->count(pasta) && stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (discoAtual()->criaPasta(pasta.c_str(), 0700) != 0 && errno != EEXIST) return false;
    sincronizaDiretorioPendentes(pai);
    feitas->insert(pasta);
    return true;
}

std::vector<std::string> entradasDaPasta(const std::string& pasta) {
    std::vector<std::string> r;
    if (DIR* d = opendir(pasta.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) r.push_back(e->d_name);
        closedir(d);
    }
    return r;
}

void removePastaVazia(const std::string& pasta) {
    std::string trabalho = pasta + "/" + PASTA_TRABALHO_PENDENTES;
    for (const std::string& e : entradasDaPasta(trabalho)) discoAtual()->apaga((trabalho + "/" + e).c_str());
    discoAtual()->apagaPasta(trabalho.c_str());
    discoAtual()->apagaPasta(pasta.c_str());
}

bool apagaArquivoPendente(const std::string& pasta, const std::string& nome) {
    if (discoAtual()->apaga((pasta + "/" + nome).c_str()) != 0) return false;
    sincronizaDiretorioPendentes(pasta);
    return true;
}
