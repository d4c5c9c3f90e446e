// go_migrate is the yardstick for the database migration: the same change
// made with Go's encoding/json, with the same durable backup and store.
//
//	go_migrate DIR
//
// DIR/db.json is copied to DIR/db_ff4.json (through a synced temporary, a
// rename and a sync of the directory), read into records, every input
// whose address starts with rtsp:// or rtsps:// gets "-timeout" where it
// had "-stimeout", and the records are written back to DIR/db.json the
// same durable way, four-space indented and without a final newline.
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"os"
	"path/filepath"
	"strings"
)

type cleanup struct {
	Pattern       string `json:"pattern"`
	MaxFiles      uint   `json:"max_files"`
	MaxFileAge    uint   `json:"max_file_age_seconds"`
	PurgeOnDelete bool   `json:"purge_on_delete"`
}

type configIO struct {
	ID      string    `json:"id"`
	Address string    `json:"address"`
	Options []string  `json:"options"`
	Cleanup []cleanup `json:"cleanup"`
}

type config struct {
	ID             string     `json:"id"`
	Reference      string     `json:"reference"`
	FFVersion      string     `json:"ffversion"`
	Input          []configIO `json:"input"`
	Output         []configIO `json:"output"`
	Options        []string   `json:"options"`
	Reconnect      bool       `json:"reconnect"`
	ReconnectDelay uint64     `json:"reconnect_delay_seconds"`
	Autostart      bool       `json:"autostart"`
	StaleTimeout   uint64     `json:"stale_timeout_seconds"`
	LimitCPU       float64    `json:"limit_cpu_usage"`
	LimitMemory    uint64     `json:"limit_memory_bytes"`
	LimitWaitFor   uint64     `json:"limit_waitfor_seconds"`
}

type process struct {
	ID        string  `json:"id"`
	Reference string  `json:"reference"`
	Config    *config `json:"config"`
	CreatedAt int64   `json:"created_at"`
	Order     string  `json:"order"`
}

type metadata struct {
	System  map[string]any            `json:"system"`
	Process map[string]map[string]any `json:"process"`
}

type store struct {
	Version  uint64              `json:"version"`
	Process  map[string]*process `json:"process"`
	Metadata metadata            `json:"metadata"`
}

func syncDir(dir string) error {
	d, err := os.Open(dir)
	if err != nil {
		return err
	}
	defer d.Close()
	return d.Sync()
}

// writeDurable puts the bytes from r in place of path: a temporary beside
// it, synced, renamed over path, then the directory synced.
func writeDurable(path string, r io.Reader) error {
	dir := filepath.Dir(path)
	tmp, err := os.CreateTemp(dir, filepath.Base(path)+".*")
	if err != nil {
		return err
	}
	defer os.Remove(tmp.Name())
	if _, err := io.Copy(tmp, r); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Sync(); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Close(); err != nil {
		return err
	}
	if err := os.Rename(tmp.Name(), path); err != nil {
		return err
	}
	return syncDir(dir)
}

func backup(db, dst string) error {
	f, err := os.Open(db)
	if err != nil {
		return err
	}
	defer f.Close()
	return writeDurable(dst, f)
}

func migrate(s *store) {
	for _, p := range s.Process {
		if p == nil || p.Config == nil {
			continue
		}
		for i := range p.Config.Input {
			in := &p.Config.Input[i]
			if !strings.HasPrefix(in.Address, "rtsp://") && !strings.HasPrefix(in.Address, "rtsps://") {
				continue
			}
			for j, o := range in.Options {
				if o == "-stimeout" {
					in.Options[j] = "-timeout"
				}
			}
		}
	}
}

func run(dir string) error {
	db := filepath.Join(dir, "db.json")
	if err := backup(db, filepath.Join(dir, "db_ff4.json")); err != nil {
		return err
	}
	text, err := os.ReadFile(db)
	if err != nil {
		return err
	}
	var s store
	if err := json.Unmarshal(text, &s); err != nil {
		return err
	}
	text = nil
	migrate(&s)
	out, err := json.MarshalIndent(&s, "", "    ")
	if err != nil {
		return err
	}
	return writeDurable(db, bytes.NewReader(out))
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: go_migrate DIR")
		os.Exit(2)
	}
	if err := run(os.Args[1]); err != nil {
		fmt.Fprintln(os.Stderr, "go_migrate:", err)
		os.Exit(1)
	}
}
